/*
 * Drives one fingerprint module through the COSAPI library: picks candidates by configuration,
 * connects with a fresh session key and a signature check, and serves claim, stop, list, delete
 * and rename requests. Requests share three mutexes with a capture worker. Connecting, claiming,
 * stopping and listing raise a flag first; yieldToRequests, run on the worker's side, sees it,
 * gives up the mutexes concerned and waits until the flag falls. A counter of cancel requests ends
 * a capture even when a flag rose and fell unseen. Finger records come from fingerStorage,
 * filtered by the connected module's serial number and features.
 */
#include "fingerDevice.h"

#include <sys/random.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string_view>
#include <utility>

#include "APIs/DevAPI/ModuleSettings.h"
#include "DeviceIo/CommUtility/CommCrypto.h"
#include "DeviceIo/CommUtility/CommUtil.h"
#include "deviceConfig.h"
#include "firmwareUpdate.h"
#include "qzv_util.h"
#include "serviceTrace.h"

namespace {

constexpr size_t kLockNameBytes = 1024;
constexpr uint8_t kDataBits8 = 3;

// devName is a fixed array that may be full without a closing NUL, hence the bounded length. The
// view points into the element and must not outlive it.
std::string_view deviceName(const _COSAPI_ENUM_ELEMENT& element) {
    return std::string_view(element.devName, strnlen(element.devName, sizeof(element.devName)));
}

// Bytes from the kernel's cryptographically strong source.
bool strongRandom(uint8_t* out, size_t length) {
    size_t done = 0;
    while (done < length) {
        // getrandom may deliver fewer bytes than asked for, so the loop asks again for the rest. A
        // signal that interrupts it is no failure; another error is, and then the buffer may be
        // only partly filled.
        ssize_t got = getrandom(out + done, length - done, 0);
        if (got < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        done += static_cast<size_t>(got);
    }
    return true;
}

// A requester's hold on one device mutex: its flag is raised before the
// mutex is taken, so that a polling worker gives the mutex up, and lowered
// before the mutex is released.
class requestScope {
public:
    requestScope(std::atomic<bool>& flag, void* mutex) : m_flag(flag), m_mutex(mutex) {
        m_flag = true;
        CommUtil_Mutex_Lock(m_mutex);
    }
    ~requestScope() {
        m_flag = false;
        CommUtil_Mutex_Unlock(m_mutex);
    }
    requestScope(const requestScope&) = delete;
    requestScope& operator=(const requestScope&) = delete;

private:
    std::atomic<bool>& m_flag;
    void* m_mutex;
};

// A client operation's hold on the operation mutex, which raises no flag: it
// waits until a running worker's current step ends.
class operationScope {
public:
    explicit operationScope(void* mutex) : m_mutex(mutex) { CommUtil_Mutex_Lock(m_mutex); }
    ~operationScope() { CommUtil_Mutex_Unlock(m_mutex); }
    operationScope(const operationScope&) = delete;
    operationScope& operator=(const operationScope&) = delete;

private:
    void* m_mutex;
};

// Room for the record images of one user's valid fingers.
struct storeImages {
    // When the allocation fails, images is null while capacity still holds the count, so the user
    // has to test images before relying on capacity.
    explicit storeImages(size_t count) : images(new (std::nothrow) _zq_store_data[count]), capacity(count) {}
    ~storeImages() { delete[] images; }
    storeImages(const storeImages&) = delete;
    storeImages& operator=(const storeImages&) = delete;
    _zq_store_data* images;
    size_t capacity;
};

// An array of library records, freed with its data.
struct fpRecords {
    // A constructor cannot return the library's result, so created keeps it. The records may be
    // used only when it is 0.
    explicit fpRecords(size_t count) : capacity(count) { created = COSAPI_NewFPRecord(count, &records); }
    ~fpRecords() { COSAPI_DeleteFPRecord(records, capacity); }
    fpRecords(const fpRecords&) = delete;
    fpRecords& operator=(const fpRecords&) = delete;
    _COSAPI_FPRecord* records = nullptr;
    size_t capacity;
    uint32_t created;
};

// A name that fills the whole field has no NUL behind it, so the length is capped at
// kStoreNameBytes.
std::string_view nameField(const _zq_store_data& image) {
    return std::string_view(image.fingerName, strnlen(image.fingerName, kStoreNameBytes));
}

// A yielding worker looks at the flag again after every pause.
constexpr uint32_t kYieldSleepMs = 20;

// The caller must first release the mutex that the requester is waiting for. Otherwise the
// requester never gets to lower the flag and both wait forever. Since the flag is polled, the
// return can come up to one pause after it fell.
void waitWhileRaised(const std::atomic<bool>& flag) {
    while (flag) CommUtil_Sleep(kYieldSleepMs);
}

// An element passes when its path is configured (serial kinds only) and its
// COS type is accepted.
bool elementMatches(const _COSAPI_ENUM_ELEMENT& element, size_t position, _devConfigHardwareType hwType,
                    const std::vector<std::string>& paths, const uint32_t* cosTypes, size_t cosTypeCount) {
    SERVICE_LOG(4, "cosType[%zd] = %d", position, static_cast<int>(element.cosType));
    std::string_view name = deviceName(element);
    // For every kind but USB the name has to equal a configured path in full: a path /dev/ttyS1
    // does not admit /dev/ttyS10. With no path configured, no such device passes.
    if (hwType != DEV_CONFIG_HW_USB) {
        SERVICE_LOG(4, "checking devName[%zd]: %.*s", position, static_cast<int>(name.size()), name.data());
        bool named = false;
        for (const std::string& path : paths) {
            if (name == path) {
                named = true;
                break;
            }
        }
        if (!named) {
            SERVICE_LOG(4, "devName[%zd]: %.*s not match any device names we needed", position,
                        static_cast<int>(name.size()), name.data());
            return false;
        }
        SERVICE_LOG(4, "devName[%zd]: %.*s matched", position, static_cast<int>(name.size()), name.data());
    }
    // An element whose type is not in the list is refused, so an empty list accepts nothing.
    for (size_t i = 0; i < cosTypeCount; ++i) {
        if (element.cosType == cosTypes[i]) {
            SERVICE_LOG(4, "get supported cosType[%zd] = %d, devName[%zd]: %.*s", position,
                        static_cast<int>(element.cosType), position, static_cast<int>(name.size()), name.data());
            return true;
        }
    }
    return false;
}

}  // namespace

// Creates the three mutexes under names built from the device name, such as op_mutex_/dev/ttyS1,
// and then copies the element. The copy comes last, so m_element is filled only once all three
// mutexes exist.
fingerDevice::fingerDevice(const _COSAPI_ENUM_ELEMENT* element) {
    SERVICE_TRACE(trace);
    if (element == nullptr) return;
    std::string_view name = deviceName(*element);
    static constexpr const char* kLockFormats[] = {"op_mutex_%.*s", "get_list_mutex_%.*s", "abort_mutex_%.*s"};
    // Runs parallel to kLockFormats: the handle at an index gets the name built from the format at
    // the same index.
    void** locks[] = {&m_op_mutex, &m_get_list_mutex, &m_abort_mutex};
    for (size_t i = 0; i < 3; ++i) {
        char lockName[kLockNameBytes];
        std::snprintf(lockName, sizeof(lockName), kLockFormats[i], static_cast<int>(name.size()), name.data());
        uint32_t ret = CommUtil_Mutex_Init(lockName, locks[i]);
        // The handle that failed is nulled so that the destructor passes over it; the ones created
        // before it are destroyed there.
        if (ret != 0) {
            *locks[i] = nullptr;
            trace.ret(COSCommon_CommUtilRetConvert(ret));
            return;
        }
    }
    m_element = *element;
}

fingerDevice::~fingerDevice() {
    SERVICE_TRACE(trace);
    // The worker has to end before anything else goes. Stopping it may still send an abort over
    // the connection under the abort mutex, and the worker itself takes and releases the mutexes
    // that are destroyed below.
    stopWorker();
    delete m_thread_param;
    m_thread_param = nullptr;
    disconnect();
    for (void** lock : {&m_op_mutex, &m_get_list_mutex, &m_abort_mutex}) {
        if (*lock != nullptr) CommUtil_Mutex_Destroy(*lock);
        *lock = nullptr;
    }
    lowerRequestFlags();
    delete[] m_claimer;
    m_claimer = nullptr;
}

// On entry *count is the room in elements, on success the number of matches. Null elements ask for
// the number alone. If the room is too small nothing is copied: with 3 matches and room for 2,
// *count becomes 3 and the result is BUFFER_TOO_SMALL. The other failures leave *count as it was.
uint32_t fingerDevice::enumDevice(_COSAPI_ENUM_ELEMENT* elements, size_t* count) {
    SERVICE_TRACE(trace);
    if (count == nullptr) return trace.ret(ARGUMENTBAD);

    deviceConfig* config = deviceConfig::getInstance();
    _devConfigHardwareType hwType = DEV_CONFIG_HW_NONE;
    uint32_t ret = config->getHardwareType(&hwType);
    if (ret != 0) return trace.ret(ret);
    const std::vector<std::string>& paths = config->getUartPaths();
    // cosTypes is sized by the element limit, not by the limit for types. The assertion keeps that
    // array large enough if either constant changes.
    static_assert(kMaxSupportedCOSTypes <= kEnumElementsMax);
    uint32_t cosTypes[kEnumElementsMax];
    size_t cosTypeCount = kEnumElementsMax;
    ret = config->getSupportedCOSTypes(cosTypes, &cosTypeCount);
    if (ret != 0) return trace.ret(ret);

    // The library lists the attached devices before any filtering, which can be more than the
    // caller has room for, so they go into a list of our own first.
    std::unique_ptr<_COSAPI_ENUM_ELEMENT[]> inner(new (std::nothrow) _COSAPI_ENUM_ELEMENT[kEnumElementsMax]);
    if (!inner) return trace.ret(HOST_MEMORY);
    size_t innerCount = kEnumElementsMax;
    ret = COSAPI_EnumDevice(nullptr, inner.get(), &innerCount);
    SERVICE_LOG(4, "COSAPI_EnumDevice return %s, innerElementCount = %zd", QZV_Util_GetCOSAPIRetString(ret),
                innerCount);
    if (ret != 0) return trace.ret(ret);
    // The loops below index the array up to this count, so a count beyond its size must be refused
    // first.
    if (innerCount > kEnumElementsMax) return trace.ret(RECEIVE_DATA_INVALID);

    // Matches are counted before any is copied, so that a buffer too small is left untouched. The
    // second pass applies the same test to the same data and so copies exactly as many as were
    // counted.
    size_t matches = 0;
    for (size_t i = 0; i < innerCount; ++i) {
        if (elementMatches(inner[i], i, hwType, paths, cosTypes, cosTypeCount)) ++matches;
    }
    if (elements == nullptr) {
        *count = matches;
        return trace.ret(0);
    }
    if (*count < matches) {
        *count = matches;
        return trace.ret(BUFFER_TOO_SMALL);
    }
    size_t copied = 0;
    for (size_t i = 0; i < innerCount; ++i) {
        if (elementMatches(inner[i], i, hwType, paths, cosTypes, cosTypeCount)) elements[copied++] = inner[i];
    }
    *count = copied;
    return trace.ret(0);
}

// Starts from an all-zero context, so the fields not set here are zero. The default rate is in
// place before the configuration is asked for its own, and the outcome of that question is the
// result.
uint32_t fingerDevice::getDeviceContext(_cosDeviceContext* context) {
    SERVICE_TRACE(trace);
    if (context == nullptr) return trace.ret(ARGUMENTBAD);
    *context = _cosDeviceContext{};
    context->serialSettings.baudRate = kDefaultBaudrate;
    context->serialSettings.flowControl = 0;
    context->serialSettings.dataBits = kDataBits8;
    context->serialSettings.parity = 0;
    context->serialSettings.stopBits = 0;
    return trace.ret(deviceConfig::getInstance()->getUartBaudrate(&context->serialSettings.baudRate));
}

// Combines what the configuration says with what the module reported. A configured start ID or
// record limit wins when it is marked valid: with a configured start of 10 and a reported one of
// 0, enrolment starts at 10. The COS type plays no part.
uint32_t fingerDevice::getFeature(_COSAPI_COSTYPE, const _COSAPI_DevInfo* info, fingerDevFeature* feature) {
    SERVICE_TRACE(trace);
    if (info == nullptr || feature == nullptr) return trace.ret(ARGUMENTBAD);
    deviceConfig* config = deviceConfig::getInstance();
    feature->m_fpdata_type = config->getRecordIsVector() ? kFPRecordData : kFPRecordIndex;
    feature->m_product_id = static_cast<int32_t>(info->productId);
    bool valid = false;
    uint64_t value = 0;
    config->getStartEnrollID(&valid, &value);
    feature->m_start_enroll_id = valid ? value : info->startEnrollIndex;
    config->getMaxTotalRecordCount(&valid, &value);
    feature->m_max_total_record_count = valid ? value : info->maxRecordCount;
    feature->m_verify_before_enroll = config->getVerifyBeforeEnroll();
    feature->m_sn_binding = config->getSNBinding();
    SERVICE_LOG(4,
                "m_fpdata_type = %d, m_product_id = %d, m_start_enroll_id = %zd, m_max_total_record_count = %zd, "
                "m_verify_before_enroll = %d, m_sn_binding = %d",
                feature->m_fpdata_type, feature->m_product_id, static_cast<size_t>(feature->m_start_enroll_id),
                static_cast<size_t>(feature->m_max_total_record_count), feature->m_verify_before_enroll ? 1 : 0,
                feature->m_sn_binding ? 1 : 0);
    return trace.ret(0);
}

uint32_t fingerDevice::printFPRecords(const _COSAPI_FPRecord* records, size_t count) {
    SERVICE_TRACE(trace);
    if (records == nullptr) return trace.ret(ARGUMENTBAD);
    for (size_t i = 0; i < count; ++i) {
        // The type decides which fields of the record are read: the index alone, or the data with
        // its length. A record of another type is passed over without a log line.
        if (records[i].type == kFPRecordIndex) {
            SERVICE_LOG(4, "finger[%zd]: %zd", i, static_cast<size_t>(records[i].index));
        } else if (records[i].type == kFPRecordData) {
            SERVICE_LOG(4, "finger[%zd]:", i);
            CommUtil_RecData(COMMUTIL_IDENT_SERVICE, 4, __FILE__, __func__, __LINE__, "data", records[i].data,
                             records[i].length);
        }
    }
    return trace.ret(0);
}

// Accepts each module. A nonzero result here would make connect close the connection again before
// any key is set.
uint32_t fingerDevice::checkDeviceSupported() {
    SERVICE_TRACE(trace);
    return trace.ret(0);
}

uint32_t fingerDevice::try_update_firmware(_COSAPI_ENUM_ELEMENT* element, const _cosDeviceContext* context) {
    return firmwareUpdate::try_update_firmware(element, context);
}

// Sets a new session key, then has the module sign a random challenge and checks the signature
// against the public key. Because the challenge is new on each connect, a signature recorded
// earlier does not fit. connect counts the module as connected only if this returns 0.
uint32_t fingerDevice::keyAndVerify() {
    // One draw of random bytes serves both purposes: the first kSessionKeyBytes are the key, the
    // rest the challenge.
    uint8_t secret[kSessionKeyBytes + kChallengeBytes];
    if (!strongRandom(secret, sizeof(secret))) {
        SERVICE_LOG(1, "no random bytes from the kernel");
        return CRYPTO_FAIL;
    }
    const uint8_t* sessionKey = secret;
    const uint8_t* challenge = secret + kSessionKeyBytes;
    uint32_t ret = COSAPI_SetCommCryptKey(m_context, settings(), sessionKey, kSessionKeyBytes);
    // The key is wiped whether or not the module took it, and before the first return.
    // explicit_bzero is used because a plain memset of a buffer may be optimised away. Only the
    // key's part is cleared, as the challenge is still needed below.
    explicit_bzero(secret, kSessionKeyBytes);
    SERVICE_LOG(4, "COSAPI_SetCommCryptKey return %s", QZV_Util_GetCOSAPIRetString(ret));
    if (ret != 0) return ret;

    uint8_t signature[kSignatureBytes] = {};
    size_t signatureLength = sizeof(signature);
    ret = COSAPI_SignWithSM2(m_context, settings(), challenge, kChallengeBytes, signature, &signatureLength);
    SERVICE_LOG(4, "COSAPI_SignWithSM2 return %s", QZV_Util_GetCOSAPIRetString(ret));
    if (ret != 0) return ret;
    // The length comes back from the call and is handed on to the verification, which must not
    // read beyond the buffer.
    if (signatureLength > sizeof(signature)) return RECEIVE_DATA_INVALID;
    // The library settings file's key, or its development value without a
    // file: the configuration names no key.
    const ModuleSettings::PublicKey verifyKey = ModuleSettings::modulePublicKey();
    uint32_t verified = CommUtil_sm2_verify_signature_core(verifyKey.data(), kSignatureBytes, challenge,
                                                           kChallengeBytes, signature,
                                                           static_cast<uint32_t>(signatureLength));
    SERVICE_LOG(4, "CommUtil_sm2_verify_signature_core return 0x%x", verified);
    // The verification reports in CommUtil's own codes, while callers expect COSAPI ones, so each
    // failure becomes CRYPTO_FAIL.
    if (verified != 0) return CRYPTO_FAIL;
    return 0;
}

// With force 0 an open connection is only probed and is kept if the module answers. In all other
// cases the full sequence runs: firmware update, open, device information, key and signature,
// features. m_connected is set only at the end of it, so a connection that failed halfway never
// counts as one.
uint32_t fingerDevice::connect(uint8_t force) {
    SERVICE_TRACE(trace);
    SERVICE_LOG(4, "force=%d", force);
    // For this flag the worker gives up the abort mutex alone and then carries on. No cancel
    // request is counted, because deviceManager probes the device on each getDevice and a probe
    // must not end a running capture.
    requestScope connecting(m_connecting_flag, m_abort_mutex);

    if (m_connected && force == 0) {
        _COSAPI_DevInfo probe = {};
        // The probe works on a copy, so its own timeout does not stay behind in the settings that
        // later exchanges use.
        _cosDeviceContext probeSettings = m_settings;
        probeSettings.timeout = kProbeTimeoutMs;
        uint32_t ret = COSAPI_GetDeviceInfo(m_context, &probeSettings, kProbeInfoMask, &probe);
        SERVICE_LOG(4, "COSAPI_GetDeviceInfo return %s", QZV_Util_GetCOSAPIRetString(ret));
        if (ret == 0) return trace.ret(0);
        // A module that does not answer is connected anew within the same call. The caller sees an
        // error only if that fails too.
        disconnect();
    }
    if (m_connected) disconnect();

    std::string_view name = deviceName(m_element);
    SERVICE_LOG(4, "not connected yet, connecting %.*s...", static_cast<int>(name.size()), name.data());
    _cosDeviceContext context;
    getDeviceContext(&context);
    // The update keeps the connection's own settings: a loader may take its
    // time over a block. Everything after it is bounded by the service.
    m_settings = context;
    m_settings.timeoutValid = 1;
    m_settings.timeout = kExchangeTimeoutMs;

    uint32_t ret = try_update_firmware(&m_element, &context);
    SERVICE_LOG(4, "try_update_firmware return %s", QZV_Util_GetCOSAPIRetString(ret));
    // Nothing has been opened yet at this point, so there is nothing to close.
    if (ret != 0) return trace.ret(ret);

    ret = COSAPI_Connect(&m_element, settings(), &m_context);
    SERVICE_LOG(4, "COSAPI_Connect return %s", QZV_Util_GetCOSAPIRetString(ret));
    if (ret != 0) {
        m_context = nullptr;
        return trace.ret(ret);
    }

    ret = COSAPI_GetDeviceInfo(m_context, settings(), kConnectInfoMask, &m_dev_info);
    SERVICE_LOG(4, "COSAPI_GetDeviceInfo return %s", QZV_Util_GetCOSAPIRetString(ret));
    // From here on a connection is open. The remaining steps run only while ret is 0, and a
    // failure in one of them leads to the common closing code at the end instead of returning at
    // once.
    if (ret == 0) {
        ret = checkDeviceSupported();
        SERVICE_LOG(4, "checkDeviceSupported return %s", QZV_Util_GetCOSAPIRetString(ret));
    }
    if (ret == 0) ret = keyAndVerify();
    if (ret == 0) {
        getFeature(m_element.cosType, &m_dev_info, &m_feature);
        m_connected = true;
        return trace.ret(0);
    }
    // disconnect would not do here: it closes the connection only when m_connected is set, which
    // has not happened yet.
    if (m_context != nullptr) COSAPI_DisConnect(m_context, settings());
    m_context = nullptr;
    m_connected = false;
    return trace.ret(ret);
}

// May be called repeatedly, since only a completed connection is closed. The claim is left alone,
// so it survives a reconnect of the same object.
uint32_t fingerDevice::disconnect() {
    SERVICE_TRACE(trace);
    if (m_connected) COSAPI_DisConnect(m_context, settings());
    m_connected = false;
    m_context = nullptr;
    return trace.ret(0);
}

// An unclaimed device admits each named client. Once it is claimed, only the holder passes: while
// A holds it, A gets 0 and B gets DEV_BUSY. A null name is refused even when nobody holds the
// device.
uint32_t fingerDevice::checkClaimer(const char* claimer) {
    SERVICE_TRACE(trace);
    SERVICE_LOG(4, "claimer = %s", claimer != nullptr ? claimer : "null");
    if (claimer == nullptr) return trace.ret(ARGUMENTBAD);
    if (m_claimer == nullptr) {
        SERVICE_LOG(4, "no claimer yet, treat as success");
        return trace.ret(0);
    }
    if (std::strcmp(m_claimer, claimer) == 0) return trace.ret(0);
    SERVICE_LOG(4, "invalid claimer %s, current claimer = %s", claimer, m_claimer);
    return trace.ret(DEV_BUSY);
}

uint32_t fingerDevice::claim(const char* claimer) {
    SERVICE_TRACE(trace);
    SERVICE_LOG(4, "claimer = %s", claimer != nullptr ? claimer : "null");
    if (claimer == nullptr) return trace.ret(ARGUMENTBAD);
    // Counted before waiting for the mutex, so that a worker which misses the flag still finds the
    // changed count in yieldToRequests and ends its capture.
    ++m_cancel_requests;
    requestScope claiming(m_claim_flag, m_op_mutex);
    uint32_t ret = 0;
    if (m_claimer == nullptr) {
        SERVICE_LOG(4, "no claimer yet, set current claimer = %s", claimer);
        size_t length = std::strlen(claimer);
        // The device keeps its own copy, including the NUL, because the caller's string need not
        // live as long as the claim. If there is no memory for it, the device stays unclaimed.
        m_claimer = new (std::nothrow) char[length + 1];
        if (m_claimer == nullptr) {
            ret = HOST_MEMORY;
        } else {
            std::memcpy(m_claimer, claimer, length + 1);
        }
    } else {
        // The holder may claim again and gets 0. Claims are not counted, so a single unclaim
        // releases the device however often it was claimed.
        ret = checkClaimer(claimer);
    }
    return trace.ret(ret);
}

// Raises no flag and counts no cancel request, so unlike claim it does not interrupt a capture but
// waits until the operation mutex is free. Releasing an unclaimed device succeeds; another
// client's claim stays and gives DEV_BUSY.
uint32_t fingerDevice::unclaim(const char* claimer) {
    SERVICE_TRACE(trace);
    SERVICE_LOG(4, "claimer = %s", claimer != nullptr ? claimer : "null");
    if (claimer == nullptr) return trace.ret(ARGUMENTBAD);
    CommUtil_Mutex_Lock(m_op_mutex);
    uint32_t ret = 0;
    if (m_claimer == nullptr) {
        SERVICE_LOG(4, "no claimer yet, treat as success");
    } else {
        ret = checkClaimer(claimer);
        if (ret == 0) {
            delete[] m_claimer;
            m_claimer = nullptr;
        }
    }
    CommUtil_Mutex_Unlock(m_op_mutex);
    return trace.ret(ret);
}

uint32_t fingerDevice::dropClaimer(const char* claimer) {
    SERVICE_TRACE(trace);
    if (claimer == nullptr) return trace.ret(ARGUMENTBAD);
    // This test comes before the cancel count is raised, so that a client which does not hold the
    // claim can leave the bus without ending the holder's capture.
    if (m_claimer == nullptr || std::strcmp(m_claimer, claimer) != 0) return trace.ret(0);
    SERVICE_LOG(4, "claimer %s left the bus", claimer);
    ++m_cancel_requests;
    requestScope claiming(m_claim_flag, m_op_mutex);
    delete[] m_claimer;
    m_claimer = nullptr;
    return trace.ret(0);
}

// Differs from stopVerify only in the log texts. Neither looks at which kind of capture is
// running.
uint32_t fingerDevice::stopEnroll(const char* claimer) {
    SERVICE_TRACE(trace);
    static constexpr stopTexts kTexts = {"aborting enroll...", "abort enroll over"};
    return trace.ret(stopCapture(claimer, kTexts));
}

uint32_t fingerDevice::stopVerify(const char* claimer) {
    SERVICE_TRACE(trace);
    static constexpr stopTexts kTexts = {"aborting verify...", "abort verify over"};
    return trace.ret(stopCapture(claimer, kTexts));
}

void fingerDevice::abortCapture(const stopTexts& texts) {
    // Raised before the flag, for the worker may be waiting for some other request while this flag
    // rises and falls. The changed count is what it finds afterwards.
    ++m_cancel_requests;
    requestScope aborting(m_abort_flag, m_abort_mutex);
    SERVICE_LOG(4, "%s", texts.aborting);
    // Sent under the abort mutex, which the worker holds during its own steps, so the abort does
    // not get in between them.
    COSAPI_AbortFP(m_context, settings());
    SERVICE_LOG(4, "%s", texts.over);
}

// A null claimer marks the worker's own closing stop, which skips both the claim check and the
// wait. A client that does not hold the claim is turned away before anything is aborted.
uint32_t fingerDevice::stopCapture(const char* claimer, const stopTexts& texts) {
    if (claimer != nullptr) {
        uint32_t ret = checkClaimer(claimer);
        if (ret != 0) return ret;
    }
    abortCapture(texts);
    // A client's stop returns only once the worker has left its capture step.
    // The worker's own closing stop has left it already, and must not wait
    // for the operation mutex: a new start holds it while joining the worker.
    if (claimer != nullptr) {
        // Taking the mutex and releasing it at once is purely a wait; nothing needs its protection
        // here.
        CommUtil_Mutex_Lock(m_op_mutex);
        CommUtil_Mutex_Unlock(m_op_mutex);
    }
    m_capturing = false;
    return 0;
}

void fingerDevice::stopWorker() {
    if (m_thread == nullptr) return;
    // A capture waiting for a finger would otherwise keep the service from
    // stopping until a finger came. The closing flag outlives every lowering
    // of the request flags, so a capture still starting ends too.
    m_closing = true;
    if (captureRuns()) {
        static constexpr stopTexts kTexts = {"aborting capture...", "abort capture over"};
        abortCapture(kTexts);
    }
    CommUtil_Thread_Terminate(m_thread);
    m_thread = nullptr;
}

// The worker holds its mutexes in the order operation, list, abort. To give
// one up it also gives up those after it, and takes them back in that order,
// so that no two threads ever take two of them in opposite orders.
uint32_t fingerDevice::yieldToRequests(size_t opMutexDepth) {
    if (m_closing) {
        SERVICE_LOG(4, "device closing, capture ends");
        return DEV_OP_CANCEL;
    }
    if (m_abort_flag) {
        SERVICE_LOG(4, "start waiting abort...");
        // abortCapture needs only this mutex, so the other two stay held. The stopping client then
        // waits for the operation mutex, which comes free once the cancelled worker has left its
        // step.
        CommUtil_Mutex_Unlock(m_abort_mutex);
        waitWhileRaised(m_abort_flag);
        CommUtil_Mutex_Lock(m_abort_mutex);
        SERVICE_LOG(4, "stop wait abort");
        return DEV_OP_CANCEL;
    }
    // A listing only reads and takes the list mutex alone. The abort mutex comes after that one in
    // the order and so goes too. The capture continues afterwards unless a later check ends it.
    if (m_get_list_flag) {
        SERVICE_LOG(4, "start waiting get list...");
        CommUtil_Mutex_Unlock(m_abort_mutex);
        CommUtil_Mutex_Unlock(m_get_list_mutex);
        waitWhileRaised(m_get_list_flag);
        CommUtil_Mutex_Lock(m_get_list_mutex);
        CommUtil_Mutex_Lock(m_abort_mutex);
        SERVICE_LOG(4, "stop wait get list");
    }
    if (m_claim_flag) {
        SERVICE_LOG(4, "start waiting claim...");
        CommUtil_Mutex_Unlock(m_abort_mutex);
        CommUtil_Mutex_Unlock(m_get_list_mutex);
        // The worker may have locked this mutex several times over, and another thread gets in
        // only after as many unlocks. With a depth of 2 it is released twice and later taken
        // twice. A depth given too low would leave the claimer blocked with its flag up, and the
        // worker waiting for that flag.
        for (size_t i = 0; i < opMutexDepth; ++i) CommUtil_Mutex_Unlock(m_op_mutex);
        waitWhileRaised(m_claim_flag);
        for (size_t i = 0; i < opMutexDepth; ++i) CommUtil_Mutex_Lock(m_op_mutex);
        CommUtil_Mutex_Lock(m_get_list_mutex);
        CommUtil_Mutex_Lock(m_abort_mutex);
        SERVICE_LOG(4, "stop wait claim");
        // The device may have a different holder by now, so the capture must not go on for the
        // former one.
        return DEV_OP_CANCEL;
    }
    if (m_connecting_flag) {
        SERVICE_LOG(4, "start connectting...");
        CommUtil_Mutex_Unlock(m_abort_mutex);
        waitWhileRaised(m_connecting_flag);
        CommUtil_Mutex_Lock(m_abort_mutex);
        SERVICE_LOG(4, "stop wait connectting");
    }
    // A stop or a claim can be served whole while the worker waits for another
    // request: every bus request first connects, and the stop that follows
    // takes the abort mutex before the waiting worker wakes up. It still ends
    // the capture.
    if (m_cancel_requests != m_cancel_seen) {
        SERVICE_LOG(4, "stop or claim served while waiting");
        return DEV_OP_CANCEL;
    }
    return 0;
}

void fingerDevice::lockOperation() { CommUtil_Mutex_Lock(m_op_mutex); }

void fingerDevice::unlockOperation() { CommUtil_Mutex_Unlock(m_op_mutex); }

// Takes the operation mutex once. A caller that already holds it and goes on to yieldToRequests
// must include this lock in the depth it passes.
void fingerDevice::lockAllMutexes() {
    CommUtil_Mutex_Lock(m_op_mutex);
    CommUtil_Mutex_Lock(m_get_list_mutex);
    CommUtil_Mutex_Lock(m_abort_mutex);
}

void fingerDevice::unlockAllMutexes() {
    CommUtil_Mutex_Unlock(m_get_list_mutex);
    CommUtil_Mutex_Unlock(m_abort_mutex);
    CommUtil_Mutex_Unlock(m_op_mutex);
}

void fingerDevice::lowerRequestFlags() {
    m_abort_flag = false;
    m_get_list_flag = false;
    m_claim_flag = false;
    m_connecting_flag = false;
    // Marks the stops and claims so far as dealt with. Only one that is counted after this point
    // cancels the next capture.
    m_cancel_seen = m_cancel_requests.load();
}

// fingerStorage calls back through a plain function and a void pointer, so this passes the
// question on to the object. The getValid methods below supply it as their this pointer.
uint32_t checkInThisDevice(const _zq_store_data* image, void* device) {
    if (image == nullptr || device == nullptr) return ARGUMENTBAD;
    return static_cast<fingerDevice*>(device)->isFingerInDevice(image);
}

// Returning 0 means that the record belongs to this module. Without serial number binding each
// record does. With it the whole serial field is compared, and the assertion makes sure that both
// fields have the same size, so the comparison stays within them.
uint32_t fingerDevice::isFingerInDevice(const _zq_store_data* image) {
    SERVICE_TRACE(trace);
    if (image == nullptr) return trace.ret(ARGUMENTBAD);
    static_assert(sizeof(image->serial) == sizeof(m_dev_info.serialNumber));
    if (m_feature.m_sn_binding && std::memcmp(image->serial, m_dev_info.serialNumber, sizeof(image->serial)) != 0) {
        return trace.ret(IN_DATA_INVALID);
    }
    return trace.ret(0);
}

// Passes the same filter as the two getValidStores methods, so records and store images describe
// the same fingers; deleteValidFingers depends on that. A null fingerName selects all of the
// user's fingers.
uint32_t fingerDevice::getValidRecords(const char* userId, const char* fingerName, _COSAPI_FPRecord* records,
                                       size_t* count) {
    return fingerStorage::getInstance()->getValidRecords(
        userId, m_context, settings(), m_feature.m_fpdata_type, m_feature.m_start_enroll_id,
        m_feature.m_max_total_record_count, checkInThisDevice, this, fingerName, records, count);
}

uint32_t fingerDevice::getValidStores(const char* userId, const char* fingerName, _zq_store_data* images,
                                      size_t* count) {
    return fingerStorage::getInstance()->getValidStores(
        userId, m_context, settings(), m_feature.m_fpdata_type, m_feature.m_start_enroll_id,
        m_feature.m_max_total_record_count, checkInThisDevice, this, fingerName, images, count);
}

uint32_t fingerDevice::getValidStores(const char* userId, const char* fingerName, fingerStoreList* valid) {
    return fingerStorage::getInstance()->getValidStores(
        userId, m_context, settings(), m_feature.m_fpdata_type, m_feature.m_start_enroll_id,
        m_feature.m_max_total_record_count, checkInThisDevice, this, fingerName, valid);
}

// Hands out one block of names that the caller gives back through freeFingerNames. *fingerNames is
// set to null before the claim check and is filled only at the very end, so a listing that fails
// there or later leaves null behind.
uint32_t fingerDevice::listFingers(const char* claimer, const char* userId, char** fingerNames) {
    SERVICE_TRACE(trace);
    if (fingerNames == nullptr || userId == nullptr) return trace.ret(ARGUMENTBAD);
    *fingerNames = nullptr;
    SERVICE_LOG(4, "userId: %s", userId);
    requestScope listing(m_get_list_flag, m_get_list_mutex);
    uint32_t ret = checkClaimer(claimer);
    if (ret != 0) return trace.ret(ret);

    ret = fingerStorage::getInstance()->reorderFinger(userId);
    SERVICE_LOG(4, "reorderFinger return %s", QZV_Util_GetCOSAPIRetString(ret));
    if (ret != 0) return trace.ret(ret);

    // The valid records in room sized to what was found.
    fingerStoreList stores;
    ret = getValidStores(userId, nullptr, &stores);
    SERVICE_LOG(4, "getValidStores return %s, storeCount = %zd", QZV_Util_GetCOSAPIRetString(ret), stores.count);
    if (ret != 0) return trace.ret(ret);
    const size_t storeCount = stores.count;

    // Each name and its NUL, then two NUL bytes more.
    size_t size = 2;
    // For the names left and right this gives 2 + 5 + 6 = 13 bytes: left, NUL, right, NUL and the
    // two closing NULs. Without any finger the block is just the two NULs, which is still a
    // successful listing.
    for (size_t i = 0; i < storeCount; ++i) size += nameField(stores.images[i]).size() + 1;
    char* names = new (std::nothrow) char[size];
    if (names == nullptr) return trace.ret(HOST_MEMORY);
    char* next = names;
    for (size_t i = 0; i < storeCount; ++i) {
        std::string_view name = nameField(stores.images[i]);
        SERVICE_LOG(4, "fingerName[%zd]: %.*s", i, static_cast<int>(name.size()), name.data());
        std::memcpy(next, name.data(), name.size());
        next += name.size();
        *next++ = '\0';
    }
    next[0] = '\0';
    next[1] = '\0';
    *fingerNames = names;
    return trace.ret(0);
}

uint32_t fingerDevice::freeFingerNames(char* fingerNames) {
    SERVICE_TRACE(trace);
    if (fingerNames == nullptr) return trace.ret(ARGUMENTBAD);
    // Matches the array new in listFingers; the block must not be given to free.
    delete[] fingerNames;
    return trace.ret(0);
}

uint32_t fingerDevice::deleteFingerByName(const char* claimer, const char* userId, const char* fingerName) {
    SERVICE_TRACE(trace);
    if (userId == nullptr || fingerName == nullptr) return trace.ret(ARGUMENTBAD);
    SERVICE_LOG(4, "userId: %s, fingerName: %s", userId, fingerName);
    operationScope operation(m_op_mutex);
    // Checked under the operation mutex, which claim, unclaim and dropClaimer also hold when they
    // change the holder. The claim therefore cannot change hands between this check and the
    // deletion.
    uint32_t ret = checkClaimer(claimer);
    if (ret != 0) return trace.ret(ret);
    return trace.ret(deleteValidFingers(userId, fingerName));
}

uint32_t fingerDevice::deleteAllFingersByUserId(const char* claimer, const char* userId) {
    SERVICE_TRACE(trace);
    if (userId == nullptr) return trace.ret(ARGUMENTBAD);
    SERVICE_LOG(4, "userId: %s", userId);
    operationScope operation(m_op_mutex);
    uint32_t ret = checkClaimer(claimer);
    if (ret != 0) return trace.ret(ret);
    // The null name selects all fingers and also makes deleteValidFingers remove the user's
    // folder.
    return trace.ret(deleteValidFingers(userId, nullptr));
}

// Fetches the same fingers twice, as store images for deleting the files and as library records
// for deleting the templates. Callers hold the operation mutex and have checked the claim.
uint32_t fingerDevice::deleteValidFingers(const char* userId, const char* fingerName) {
    storeImages stores(fingerStorage::kModuleListMax);
    if (stores.images == nullptr) return HOST_MEMORY;
    size_t storeCount = stores.capacity;
    uint32_t ret = getValidStores(userId, fingerName, stores.images, &storeCount);
    SERVICE_LOG(4, "getValidStores return %s, storeCount = %zd", QZV_Util_GetCOSAPIRetString(ret), storeCount);
    if (ret != 0) return ret;

    fpRecords module(fingerStorage::kModuleListMax);
    SERVICE_LOG(4, "COSAPI_NewFPRecord return %s", QZV_Util_GetCOSAPIRetString(module.created));
    if (module.created != 0) return module.created;
    size_t fpCount = module.capacity;
    ret = getValidRecords(userId, fingerName, module.records, &fpCount);
    SERVICE_LOG(4, "getValidRecords return %s, fpCount = %zd", QZV_Util_GetCOSAPIRetString(ret), fpCount);
    // Having no valid finger to delete counts as success, not as an error.
    if (ret != 0 || storeCount == 0) return ret;

    // A template goes only once its record file is gone, so that a file is
    // never left without its template. Files first; the first failure of a
    // file or a template is the result.
    fingerStorage* storage = fingerStorage::getInstance();
    std::unique_ptr<bool[]> gone(new (std::nothrow) bool[storeCount]);
    if (!gone) return HOST_MEMORY;
    uint32_t firstFailure = storage->deleteFingers(userId, stores.images, storeCount, gone.get());
    SERVICE_LOG(4, "deleteFingers return %s", QZV_Util_GetCOSAPIRetString(firstFailure));
    // Both lists hold the user's valid fingers in file order, one for one.
    size_t doomed = 0;
    if (fpCount == storeCount) {
        // Moves the records whose files are gone to the front, since the module is given one run
        // of records. With gone = true, false, true the third record changes places with the
        // second and doomed ends at 2. Swapping keeps each record in the array once, so fpRecords
        // still frees them all.
        for (size_t i = 0; i < fpCount; ++i) {
            if (!gone[i]) continue;
            if (doomed != i) std::swap(module.records[doomed], module.records[i]);
            ++doomed;
        }
    } else if (firstFailure == 0) {
        doomed = fpCount;
    }
    // No records with a count of 0 would ask the module to delete every template.
    if (doomed > 0) {
        ret = COSAPI_DeleteFP(m_context, settings(), module.records, doomed);
        SERVICE_LOG(4, "COSAPI_DeleteFP return %s", QZV_Util_GetCOSAPIRetString(ret));
        // An earlier failure of a file is kept; the module's result counts only if there was none.
        if (firstFailure == 0) firstFailure = ret;
    }
    if (fingerName == nullptr) {
        // Also the files kept because they belong to another module. The
        // fingers are gone whether or not the folder goes: only logged.
        ret = storage->deleteUserFolder(userId);
        SERVICE_LOG(4, "rmdir return %s", QZV_Util_GetCOSAPIRetString(ret));
    }
    return firstFailure;
}

uint32_t fingerDevice::renameFinger(const char* claimer, const char* userId, const char* fingerName,
                                    const char* newName) {
    SERVICE_TRACE(trace);
    // An empty name would end the listing early and hide every later finger.
    if (userId == nullptr || fingerName == nullptr || newName == nullptr || newName[0] == '\0') {
        return trace.ret(ARGUMENTBAD);
    }
    SERVICE_LOG(4, "userId: %s, fingerName: %s, newName: %s", userId, fingerName, newName);
    // Held from the search for the new name to the renaming, so no other operation under this
    // mutex can take the name in between.
    operationScope operation(m_op_mutex);
    uint32_t ret = checkClaimer(claimer);
    if (ret != 0) return trace.ret(ret);

    size_t storeCount = 0;
    // Null images ask for the number only. Any valid finger that already bears the new name blocks
    // the renaming, and that includes the finger itself: renaming left to left gives
    // IN_DATA_INVALID.
    ret = getValidStores(userId, newName, nullptr, &storeCount);
    SERVICE_LOG(4, "getValidStores return %s, storeCount = %zd", QZV_Util_GetCOSAPIRetString(ret), storeCount);
    if (ret != 0) return trace.ret(ret);
    if (storeCount > 0) {
        SERVICE_LOG(4, "finger with new name exists");
        return trace.ret(IN_DATA_INVALID);
    }
    ret = fingerStorage::getInstance()->renameFinger(userId, fingerName, newName);
    SERVICE_LOG(4, "renameFinger return %s", QZV_Util_GetCOSAPIRetString(ret));
    return trace.ret(ret);
}
