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

#include "COSAPI.h"
#include "fingerStorage.h"
#include "DeviceIo/CommUtility/CommUtil.h"

// Per-device settings filled at each full connection.
struct fingerDevFeature {
    int32_t m_fpdata_type;  // kFPRecordData when records hold template data, else kFPRecordIndex
    int32_t m_product_id;
    uint64_t m_start_enroll_id;
    uint64_t m_max_total_record_count;
    bool m_verify_before_enroll;
    bool m_sn_binding;
};

class fingerDevice;

// Status callback of the workers: (library code, user identifier, extra).
// With DEV_FP_GOOD_FINGER during an enrolment `extra` carries the progress in
// percent; otherwise it is the context given to the start. The result is
// not used.
typedef int32_t (*fingerStatusCallback)(int32_t code, const char* userId, void* extra);

// Record of the worker last started; freed by the next start after joining.
struct fingerThreadParam {
    fingerStatusCallback callback;
    void* context;
    fingerDevice* device;
    char fingerName[129];
    char userId[135];
    uint64_t tryCount;  // verification only
};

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
    // Time-outs of the exchanges with a connected module. The probe runs
    // before every request on the bus thread, so a module that has stopped
    // answering must give it up quickly.
    static constexpr uint64_t kExchangeTimeoutMs = 5000;
    static constexpr uint64_t kProbeTimeoutMs = 2000;
    // The longest a capture waits for a finger before it gives up with
    // DEV_TIMEOUT; also the bound of a verification's time limit.
    static constexpr uint64_t kCaptureLimitMs = 600000;

    // Builds the three locks named after the element's device name and copies
    // the element; a null element leaves an empty device that cannot connect.
    explicit fingerDevice(const _COSAPI_ENUM_ELEMENT* element);
    // Stops a running capture, waits for its worker, disconnects and
    // destroys the locks.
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
    // (a running capture ends as on a claim). Another claimer's is kept. A
    // capture started on an unclaimed device belongs to no client and goes on.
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

    // --- A user's fingers ---
    // Each first reconciles the user's record files with the module's
    // templates (stale files of this module are deleted on the way), so it
    // sees only fingers with both a record file and a template here.

    // 0 when the record file belongs to this module: with serial binding on,
    // its serial bytes must be the module's (IN_DATA_INVALID else).
    uint32_t isFingerInDevice(const _zq_store_data* image);
    // The names of the user's fingers in ascending file order, after the
    // user's files are renumbered 0 ... n-1: one buffer of NUL-terminated
    // names closed by two more NUL bytes (two NUL bytes for none), given back
    // with freeFingerNames. A running capture gives up the list mutex for it.
    uint32_t listFingers(const char* claimer, const char* userId, char** fingerNames);
    static uint32_t freeFingerNames(char* fingerNames);
    // Delete the user's fingers named `fingerName`, or all of them (and then
    // the user's folder too): the record files and the templates. Every
    // deletion is tried; the first failure is returned, 0 when nothing failed
    // or there was nothing to delete.
    uint32_t deleteFingerByName(const char* claimer, const char* userId, const char* fingerName);
    uint32_t deleteAllFingersByUserId(const char* claimer, const char* userId);
    // Renames the user's first record named `fingerName`; IN_DATA_INVALID
    // when a valid finger of the user already carries `newName`.
    uint32_t renameFinger(const char* claimer, const char* userId, const char* fingerName, const char* newName);
    // The reconciliation with this module: its context, its record form, its
    // enrolment range and its serial binding (see fingerStorage). Also for
    // the workers, which hold the operation mutex around it.
    uint32_t getValidRecords(const char* userId, const char* fingerName, _COSAPI_FPRecord* records, size_t* count);
    uint32_t getValidStores(const char* userId, const char* fingerName, _zq_store_data* images, size_t* count);
    uint32_t getValidStores(const char* userId, const char* fingerName, fingerStoreList* valid);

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
    // The settings every library call passes once the module is connected:
    // the serial line and the exchange time-out.
    const _cosDeviceContext* settings() const { return &m_settings; }
    const _COSAPI_ENUM_ELEMENT& element() const { return m_element; }
    const fingerDevFeature& feature() const { return m_feature; }
    const _COSAPI_DevInfo& devInfo() const { return m_dev_info; }
    const char* claimer() const { return m_claimer; }

    // --- Workers: enrolment, verification, reset ---

    // Start a worker thread and return at once; its progress and result go to
    // `callback`. DEV_STATE_INVALID while another capture runs.
    uint32_t startEnroll(const char* claimer, const char* userId, const char* fingerName,
                         fingerStatusCallback callback, void* context);
    uint32_t startVerify(const char* claimer, const char* userId, uint64_t tryCount, fingerStatusCallback callback,
                         void* context);
    uint32_t startReset(const char* claimer, fingerStatusCallback callback, void* context);

    // The worker's steps. An enrolment finds a free slot in the service's
    // range and starts the capture (after the optional first press that
    // refuses a finger the user has already), then polls it and stores the
    // record file. A verification matches against the user's fingers within
    // try count x 10 s and try count bad images. A reset deletes every
    // template and every record file.
    uint32_t startEnrollCore(const char* userId, fingerStatusCallback callback, void* context);
    uint32_t verifyBeforeEnroll(const char* userId, fingerStatusCallback callback, void* context);
    uint32_t getEnrollStatus(const char* userId, const char* fingerName, fingerStatusCallback callback,
                             void* context);
    uint32_t getVerifyStatus(const char* userId, uint64_t tryCount, fingerStatusCallback callback, void* context);
    uint32_t getResetStatus(fingerStatusCallback callback, void* context);

private:
    // Session key and signature check of a fresh connection.
    uint32_t keyAndVerify();
    // The log lines that tell an enrolment's stop from a verification's.
    struct stopTexts {
        const char* aborting;
        const char* over;
    };
    uint32_t stopCapture(const char* claimer, const stopTexts& texts);
    // Raises the abort flag and sends the module's abort under the abort mutex.
    void abortCapture(const stopTexts& texts);
    // The device is going away: a running capture is stopped for good and
    // its worker joined.
    void stopWorker();
    // The two deletions; `fingerName` null stands for all the user's fingers.
    uint32_t deleteValidFingers(const char* userId, const char* fingerName);

    void* m_op_mutex = nullptr;
    void* m_get_list_mutex = nullptr;
    void* m_abort_mutex = nullptr;
    _COSAPI_ENUM_ELEMENT m_element = {};
    _COSAPIContext* m_context = nullptr;
    _cosDeviceContext m_settings = {};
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

    // The worker has made its final report: only its own stop is left.
    std::atomic<bool> m_final_reported{false};
    // Raised once when the device is being destroyed and never lowered, so
    // that no lowering of the request flags can keep a capture alive.
    std::atomic<bool> m_closing{false};
    // Slot of the running enrolment (enrolment worker only): free when the
    // enrolment began, so a template found there belongs to it.
    uint64_t m_enroll_index = 0;

    // Worker helpers.
    class captureLocks;
    void finalReport(fingerStatusCallback callback, uint32_t code, const char* userId, void* context);
    bool captureRuns() const;
    static int enrollThread(void* argument);
    static int verifyThread(void* argument);
    static int resetThread(void* argument);
    uint32_t startWorker(const char* claimer, CommUtil_ThreadFunc thread, const char* userId, const char* fingerName,
                         uint64_t tryCount, fingerStatusCallback callback, void* context, bool lowerFlags);
    // The first free slot at or above the range's start; DEV_STORAGE_FULL past its end.
    uint32_t findEnrollIndex(uint64_t* freeIndex);
    uint32_t makeEnrollMessage(uint64_t index, _COSAPI_EnrollFPMessage** message);
    // Writes the record file of a new template; deletes the template when that fails.
    uint32_t storeEnrolled(const char* userId, const char* fingerName, const _COSAPI_FPRecord* record);
    // An enrolment ended before the module said it was done: a template the
    // module stored in the enrolment's slot anyway (it stores it with the
    // last press) has no record file, and is deleted.
    void dropUnrecordedTemplate();
    // One verification round; `timedOut` tells a round that ran out of time.
    uint32_t verifyRound(const char* userId, uint64_t tryCount, fingerStatusCallback callback, void* context,
                         bool* timedOut);
};

// The record filter of the reconciliation: `device` is the fingerDevice.
uint32_t checkInThisDevice(const _zq_store_data* image, void* device);
