// The one fingerprint module the service drives: its enumeration among the
// configured devices, its connection (firmware check, device information,
// random session key, signature check), its disconnection, the per-device
// settings filled at each full connection, and the claimer that owns it.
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

    void* m_op_mutex = nullptr;
    void* m_get_list_mutex = nullptr;
    void* m_abort_mutex = nullptr;
    _COSAPI_ENUM_ELEMENT m_element = {};
    _COSAPIContext* m_context = nullptr;
    _COSAPI_DevInfo m_dev_info = {};
    bool m_connected = false;
    // Request flags, polled by a running worker.
    std::atomic<bool> m_abort_flag{false};
    std::atomic<bool> m_get_list_flag{false};
    std::atomic<bool> m_claim_flag{false};
    std::atomic<bool> m_connecting_flag{false};
    void* m_thread = nullptr;
    fingerThreadParam* m_thread_param = nullptr;
    std::atomic<bool> m_capturing{false};
    char* m_claimer = nullptr;
    fingerDevFeature m_feature = {};
};
