// The one fingerprint module the service drives: its enumeration among the
// configured devices, its connection (firmware check, device information,
// random session key, signature check), its disconnection, the per-device
// settings filled at each full connection, the claimer that owns it, and the
// locks and request flags through which the bus thread and the one worker
// thread share it.
//
// Locks and request flags: a requester raises its flag, then takes its mutex
// (a stop and a connection the abort mutex, a listing the list mutex, a claim
// the operation mutex). A polling worker, which holds all three, looks at the
// flags at the end of every cycle (yieldToRequests) and gives the asked-for
// mutex up until the flag drops. The requester lowers its flag before it
// releases its mutex, on every path.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "APIs/DevAPI/ModuleSettings.h"
#include "COSAPI.h"

// Per-device settings filled at each full connection.
struct fingerDevFeature {
    int32_t m_fpdata_type;  // kFPRecordData when records hold template data, else kFPRecordIndex
    int32_t m_product_id;
    uint64_t m_start_enroll_id;
    uint64_t m_max_total_record_count;
    bool m_verify_before_enroll;
    bool m_sn_binding;
};

// Record of a running worker; its fields come with the workers.
struct fingerThreadParam;

class fingerDevice {
public:
    // Capacity of the element lists of an enumeration.
    static constexpr size_t kEnumElementsMax = 256;
    // Device information read at every full connection: serial number,
    // maximum record count, first enrolment index, capture counts, product id.
    static constexpr uint32_t kConnectInfoMask = 0x61808;
    // The probe of a connected device: its state word alone.
    static constexpr uint32_t kProbeInfoMask = 0x10;
    static constexpr size_t kSessionKeyBytes = 16;
    static constexpr size_t kChallengeBytes = 32;
    static constexpr size_t kSignatureBytes = 64;
    static constexpr uint32_t kDefaultBaudrate = 57600;

    // Builds the three locks named after the element's device name and copies
    // the element; a null element leaves an empty device that cannot connect.
    explicit fingerDevice(const _COSAPI_ENUM_ELEMENT* element);
    // Waits for a running worker, disconnects and destroys the locks.
    ~fingerDevice();
    fingerDevice(const fingerDevice&) = delete;
    fingerDevice& operator=(const fingerDevice&) = delete;

    // The attached devices that the configuration accepts, in the library's
    // order. A null array stores the number of matches; a shorter array
    // stores it and gives BUFFER_TOO_SMALL.
    static uint32_t enumDevice(_COSAPI_ENUM_ELEMENT* elements, size_t* count);
    // All-zero settings but the serial line: 57600 (or the configured speed), 8N1.
    static uint32_t getDeviceContext(_cosDeviceContext* context);
    static uint32_t getFeature(_COSAPI_COSTYPE cosType, const _COSAPI_DevInfo* info, fingerDevFeature* feature);
    static uint32_t printFPRecords(const _COSAPI_FPRecord* records, size_t count);

    uint32_t checkDeviceSupported();
    // force 0 probes a connected device and connects afresh when the probe
    // fails; force 1 always connects afresh.
    uint32_t connect(uint8_t force);
    uint32_t disconnect();

    // The claimer is the bus name of the client that opened the device.
    uint32_t checkClaimer(const char* claimer);
    uint32_t claim(const char* claimer);
    uint32_t unclaim(const char* claimer);
    // The claimer's client has left the bus: a claim it holds is dropped
    // (a running capture ends as on a claim). Another claimer's is kept.
    uint32_t dropClaimer(const char* claimer);

    // Stop a running enrolment or verification: the module's capture is
    // aborted under the abort mutex, and the stop returns once the worker has
    // left its capture step, that is after its final report. A claimer is
    // checked first (its refusal is returned and nothing happens); a null
    // claimer is the worker's own closing call, which skips the check and the
    // wait for the step, since the worker has already left it. Both lower the
    // capture flag and return 0; they differ only in their log lines.
    uint32_t stopEnroll(const char* claimer);
    uint32_t stopVerify(const char* claimer);

    // --- For the polling workers ---

    // The checks at the end of every polling cycle, made whether or not the
    // polled state changed, in this order: a stop (the abort mutex is given up
    // until the stop is done, then DEV_OP_CANCEL), a listing (the list mutex
    // is given up until it is done), a claim (the operation mutex is given up
    // `opMutexDepth` times, as often as the calling thread holds it, until the
    // claim is done, then DEV_OP_CANCEL), a connection (the abort mutex is
    // given up until it is done). Last, DEV_OP_CANCEL when a stop or a claim
    // has been served since the capture began (lowerRequestFlags) although the
    // worker did not see its flag. 0 when the capture goes on. The caller holds
    // all three mutexes (lockAllMutexes, the operation mutex possibly more
    // than once); it holds them again when this returns.
    uint32_t yieldToRequests(size_t opMutexDepth);
    // The operation mutex alone: held by a worker for each of its steps, and
    // by every client operation on the device and its records.
    void lockOperation();
    void unlockOperation();
    // All three mutexes, taken in the order operation, list, abort and
    // released in the order list, abort, operation.
    void lockAllMutexes();
    void unlockAllMutexes();
    // Lowers the four request flags together; the connection state is left.
    // Called where a capture begins: stops and claims served before it no
    // longer concern it.
    void lowerRequestFlags();
    // A worker has been started and not yet stopped.
    bool isCapturing() const { return m_capturing; }

    // The firmware check of every full connection; brings the module up to
    // date when the configuration asks for it.
    uint32_t try_update_firmware(_COSAPI_ENUM_ELEMENT* element, const _cosDeviceContext* context);

    bool isConnected() const { return m_connected; }
    const _COSAPI_ENUM_ELEMENT& element() const { return m_element; }
    const fingerDevFeature& feature() const { return m_feature; }
    const _COSAPI_DevInfo& devInfo() const { return m_dev_info; }
    const char* claimer() const { return m_claimer; }

private:
    // The key the module's signature must verify against: the configured
    // one, else the library's module public key setting (X then Y on SM2).
    static ModuleSettings::PublicKey moduleVerifyKey();
    // Session key and signature check of a fresh connection.
    uint32_t keyAndVerify();
    // The log lines that tell an enrolment's stop from a verification's.
    struct stopTexts {
        const char* aborting;
        const char* over;
    };
    uint32_t stopCapture(const char* claimer, const stopTexts& texts);

    void* m_op_mutex = nullptr;
    void* m_get_list_mutex = nullptr;
    void* m_abort_mutex = nullptr;
    _COSAPI_ENUM_ELEMENT m_element = {};
    _COSAPIContext* m_context = nullptr;
    _COSAPI_DevInfo m_dev_info = {};
    bool m_connected = false;
    // Request flags, polled by a running worker; each is raised by its
    // requester before it takes its mutex and lowered before it releases it.
    std::atomic<bool> m_abort_flag{false};
    std::atomic<bool> m_get_list_flag{false};
    std::atomic<bool> m_claim_flag{false};
    std::atomic<bool> m_connecting_flag{false};
    // Stops and claims served so far, and the count when the current capture
    // began: a stop or claim the worker did not see raised still ends it.
    std::atomic<uint64_t> m_cancel_requests{0};
    std::atomic<uint64_t> m_cancel_seen{0};
    void* m_thread = nullptr;
    fingerThreadParam* m_thread_param = nullptr;
    std::atomic<bool> m_capturing{false};
    char* m_claimer = nullptr;
    fingerDevFeature m_feature = {};
};
