// The device's worker threads: enrolment, verification and reset. Each runs
// one capture step at a time under the device's mutexes, polls the module
// without a pause of its own, reports through the status callback and ends
// with its own stop.
#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <new>

#include "DeviceIo/CommUtility/CommUtil.h"
#include "fingerDevice.h"
#include "fingerStorage.h"
#include "qzv_util.h"
#include "serviceTrace.h"

namespace {

// Room of every record list the workers read from the module.
constexpr size_t kListRecords = 100;
// Time a verification may take per try.
constexpr uint64_t kVerifyMsPerTry = 10000;
// Reconnections of one verification round before it gives up.
constexpr size_t kMaxReconnects = 3;

const char* name(uint32_t code) { return QZV_Util_GetCOSAPIRetString(code); }

bool isOneOf(uint32_t code, std::initializer_list<uint32_t> codes) {
    for (uint32_t c : codes) {
        if (c == code) return true;
    }
    return false;
}

// The presses the module rejects that a verification counts as bad images.
bool isBadImage(uint32_t state) {
    return isOneOf(state, {DEV_FP_NO_FINGER, DEV_FP_NOT_FULL_FINGER, DEV_FP_NO_FINGER_FEATURE, DEV_FP_BAD_IMAGE});
}

// Enrolment states that are reported as a rejected press.
bool isRejectedPress(uint32_t state) {
    return isOneOf(state, {DEV_FP_BAD_IMAGE, DEV_FP_REDUNDANT, DEV_FP_NO_FINGER, DEV_FP_NOT_FULL_FINGER,
                           DEV_FP_NOT_FULL_FINGER_ACCEPT, DEV_FP_SIMILAR});
}

// States of an enrolment capture after which the module is polled again.
bool enrollGoesOn(uint32_t state) {
    // DEV_FP_GOOD_FINGER is left out on purpose of this test: the throw-away enrolment ends on it,
    // while getEnrollStatus adds it to its own condition because more presses follow.
    return state == DEV_WAITING || state == DEV_FP_WAIT_FINGEROFF || isRejectedPress(state);
}

bool isCommunicationFailure(uint32_t state) {
    // verifyRound answers these states with a new connection, whereas verifyBeforeEnroll polls on
    // through them until its deadline.
    return isOneOf(state, {DEV_TIMEOUT, DEV_BUSY, UNKOWN, COMMUNICATE_FAIL});
}

// A capture loop's bound: no loop waits for a finger, or for a module that
// keeps answering "busy", longer than the device's capture limit.
class captureDeadline {
public:
    // The clock is steady, so a change of the system time neither shortens nor stretches a
    // capture. The limit counts from construction, so the object is made right before its polling
    // loop.
    captureDeadline()
        : m_end(std::chrono::steady_clock::now() + std::chrono::milliseconds(fingerDevice::kCaptureLimitMs)) {}
    bool passed() const {
        if (std::chrono::steady_clock::now() <= m_end) return false;
        SERVICE_LOG(4, "capture took longer than %zd ms", static_cast<size_t>(fingerDevice::kCaptureLimitMs));
        return true;
    }

private:
    std::chrono::steady_clock::time_point m_end;
};

void report(fingerStatusCallback callback, uint32_t code, const char* userId, void* extra) {
    if (callback != nullptr) callback(static_cast<int32_t>(code), userId, extra);
}

// Carries a plain number in the callback's pointer argument; a receiver must convert it back to an
// integer and not dereference it.
void* asExtra(uint64_t value) { return reinterpret_cast<void*>(static_cast<uintptr_t>(value)); }

// Progress in percent after `counter` of `presses` + 1 steps.
uint64_t progressOf(uint32_t counter, uint32_t presses) {
    uint32_t steps = presses + 1;
    // The result is cut to a whole percent. With 5 presses there are 6 steps: counter 1 gives 16,
    // 2 gives 33 and 6 gives 100.
    return static_cast<uint64_t>(static_cast<double>(counter) / static_cast<double>(steps) * 100.0);
}

// Owns an array of library records and frees it with the library's pair.
struct recordList {
    _COSAPI_FPRecord* records = nullptr;
    // This is the allocated count, not the number of records a later call filled in, so the
    // destructor hands the library the same size that make asked for.
    size_t size = 0;
    ~recordList() {
        if (records != nullptr) COSAPI_DeleteFPRecord(records, size);
    }
    // n records, all of `type`; logged as the library's allocation.
    uint32_t make(size_t n, int32_t type) {
        uint32_t ret = COSAPI_NewFPRecord(n, &records);
        SERVICE_LOG(4, "COSAPI_NewFPRecord return %s", name(ret));
        if (ret != 0) {
            // After a failed allocation the pointer is not relied on; null keeps the destructor
            // from freeing it.
            records = nullptr;
            return ret;
        }
        size = n;
        for (size_t i = 0; i < n; ++i) records[i].type = type;
        return 0;
    }
};

struct enrollMessage {
    _COSAPI_EnrollFPMessage* message = nullptr;
    ~enrollMessage() {
        if (message != nullptr) COSAPI_DeleteEnrollFPMessage(message, 1);
    }
};

// Borrows the record array given to make, so the recordList behind it must outlive this object.
// The callers declare the list first, which makes C++ destroy it last.
struct verifyMessage {
    _COSAPI_VerifyFPMessage* message = nullptr;
    _COSAPI_VerifyFPResult* results = nullptr;
    ~verifyMessage() {
        // The message points at the caller's records; they are not its to free.
        if (message != nullptr) {
            message->kind = kVerifyFPMessageEmpty;
            COSAPI_DeleteVerifyFPMessage(message, 1);
        }
        if (results != nullptr) COSAPI_DeleteVerifyFPResult(results, kListRecords);
    }
    // A list message over `records` and 100 results of `type`.
    uint32_t make(_COSAPI_FPRecord* records, size_t count, int32_t type) {
        uint32_t ret = COSAPI_NewVerifyFPMessage(1, &message);
        SERVICE_LOG(4, "COSAPI_NewVerifyFPMessage return %s", name(ret));
        if (ret != 0) {
            message = nullptr;
            return ret;
        }
        message->kind = kVerifyFPMessageList;
        message->records = records;
        message->recordCount = count;
        ret = COSAPI_NewVerifyFPResult(kListRecords, &results);
        SERVICE_LOG(4, "COSAPI_NewVerifyFPResult return %s", name(ret));
        if (ret != 0) {
            results = nullptr;
            // The message stays set when only the results fail; the destructor then frees it
            // without touching the borrowed records.
            return ret;
        }
        for (size_t i = 0; i < kListRecords; ++i) results[i].record.type = type;
        return 0;
    }
};

}  // namespace

// Holds the operation, list and abort mutexes for one capture step.
class fingerDevice::captureLocks {
public:
    // Locals declared after a captureLocks object are destroyed before it, so the library's
    // records and messages are freed while the step still holds the three mutexes.
    explicit captureLocks(fingerDevice& device) : m_device(device) { m_device.lockAllMutexes(); }
    ~captureLocks() { m_device.unlockAllMutexes(); }
    captureLocks(const captureLocks&) = delete;
    captureLocks& operator=(const captureLocks&) = delete;

private:
    fingerDevice& m_device;
};

// Runs the callback on the worker thread while the step still holds the operation mutex, so a
// callback must not wait for another thread that needs this mutex. With a null callback nothing is
// reported, but the capture still counts as finished.
void fingerDevice::finalReport(fingerStatusCallback callback, uint32_t code, const char* userId, void* context) {
    // Set first: a client that starts anew on this report must not be refused.
    m_final_reported = true;
    report(callback, code, userId, context);
}

bool fingerDevice::captureRuns() const {
    // A worker that has made its final report only has its own stop left,
    // which the next start waits for when it joins the thread.
    return m_capturing && !m_final_reported;
}

// Shared start of the three workers. It refuses a second capture, joins the previous thread,
// resets the state left by the last capture, fills a fresh parameter record and creates the
// thread. The operation mutex stays held to the end, so the new worker's first step cannot begin
// before this start is complete.
uint32_t fingerDevice::startWorker(const char* claimer, CommUtil_ThreadFunc thread, const char* userId,
                                   const char* fingerName, uint64_t tryCount, fingerStatusCallback callback,
                                   void* context, bool lowerFlags) {
    // A running capture holds the operation mutex for a whole step; the
    // refusal must not wait for that step to end, so it is given before the
    // mutex is taken (the claimer changes only on this thread) and once more
    // under it.
    uint32_t ret = checkClaimer(claimer);
    if (ret == 0 && captureRuns()) {
        SERVICE_LOG(4, "capture has already started");
        ret = DEV_STATE_INVALID;
    }
    if (ret != 0) return ret;
    lockOperation();
    ret = checkClaimer(claimer);
    if (ret == 0 && captureRuns()) {
        SERVICE_LOG(4, "capture has already started");
        ret = DEV_STATE_INVALID;
    }
    if (ret == 0) {
        if (m_thread != nullptr) {
            // A worker that has made its final report and left its step has only its closing stop
            // to do. That stop passes a null claimer and takes the abort mutex alone, so the join
            // can finish although this thread holds the operation mutex.
            CommUtil_Thread_Join(m_thread);
            m_thread = nullptr;
        }
        // Only the verification asks for this. An enrolment lowers the flags itself once the
        // module has accepted COSAPI_EnrollFP, and a reset does not poll them.
        if (lowerFlags) lowerRequestFlags();
        // Stops and claims served before this start do not concern the new
        // capture, which may poll before it lowers the flags.
        m_cancel_seen = m_cancel_requests.load();
        m_final_reported = false;
        // The old worker reads its strings from this record until it ends, so the record may go
        // only after the join above.
        delete m_thread_param;
        m_thread_param = new (std::nothrow) fingerThreadParam{};
        if (m_thread_param == nullptr) ret = HOST_MEMORY;
    }
    if (ret == 0) {
        m_thread_param->callback = callback;
        m_thread_param->context = context;
        m_thread_param->device = this;
        // The record was created zeroed and the copy stops one byte short of the array, so the
        // text always ends in NUL. The user identifier has 135 bytes, and the callers refuse one
        // longer than 134 characters, so nothing is cut off.
        std::strncpy(m_thread_param->fingerName, fingerName, sizeof(m_thread_param->fingerName) - 1);
        std::strncpy(m_thread_param->userId, userId, sizeof(m_thread_param->userId) - 1);
        m_thread_param->tryCount = tryCount;
        // Raised before the thread runs, so that its own closing stop can
        // never be overtaken by this start.
        m_capturing = true;
        uint32_t created = CommUtil_Thread_Create(thread, m_thread_param, &m_thread);
        SERVICE_LOG(4, "CommUtil_Thread_Create return 0x%x", created);
        // Without a thread the handle must be null, or the next start would join it, and the
        // capture flag must drop, or the next start would be refused. The parameter record stays
        // and is freed by that next start.
        if (created != 0) {
            m_thread = nullptr;
            m_capturing = false;
            ret = UNKOWN;
        }
    }
    unlockOperation();
    return ret;
}

uint32_t fingerDevice::startEnroll(const char* claimer, const char* userId, const char* fingerName,
                                   fingerStatusCallback callback, void* context) {
    SERVICE_TRACE(trace);
    if (userId == nullptr || fingerName == nullptr || fingerStorage::getInstance()->checkUserId(userId) != 0) {
        return trace.ret(ARGUMENTBAD);
    }
    SERVICE_LOG(4, "userId: %s, fingerName: %s", userId, fingerName);
    // A name the record file cannot hold would fail only after the presses;
    // an empty one would end the listing early and hide every later finger.
    if (std::strlen(userId) >= sizeof(fingerThreadParam::userId) || std::strlen(fingerName) >= kStoreNameBytes ||
        fingerName[0] == '\0') {
        return trace.ret(ARGUMENTBAD);
    }
    return trace.ret(startWorker(claimer, enrollThread, userId, fingerName, 0, callback, context, false));
}

uint32_t fingerDevice::startVerify(const char* claimer, const char* userId, uint64_t tryCount,
                                   fingerStatusCallback callback, void* context) {
    SERVICE_TRACE(trace);
    if (userId == nullptr || fingerStorage::getInstance()->checkUserId(userId) != 0) return trace.ret(ARGUMENTBAD);
    SERVICE_LOG(4, "userId: %s, tryCount: %zd", userId, static_cast<size_t>(tryCount));
    if (std::strlen(userId) >= sizeof(fingerThreadParam::userId)) return trace.ret(ARGUMENTBAD);
    // The finger name is empty because a verification compares the press with all of the user's
    // valid fingers.
    return trace.ret(startWorker(claimer, verifyThread, userId, "", tryCount, callback, context, true));
}

uint32_t fingerDevice::startReset(const char* claimer, fingerStatusCallback callback, void* context) {
    SERVICE_TRACE(trace);
    return trace.ret(startWorker(claimer, resetThread, "", "", 0, callback, context, false));
}

int fingerDevice::enrollThread(void* argument) {
    SERVICE_TRACE(trace);
    fingerThreadParam* param = static_cast<fingerThreadParam*>(argument);
    if (param == nullptr || param->device == nullptr) return static_cast<int>(trace.ret(ARGUMENTBAD));
    fingerDevice* device = param->device;
    uint32_t ret = device->startEnrollCore(param->userId, param->callback, param->context);
    SERVICE_LOG(4, "startEnrollCore return %s", name(ret));
    // A failed start has already made its final report, so the polling step is skipped and the
    // client does not get a second one.
    if (ret == 0) {
        ret = device->getEnrollStatus(param->userId, param->fingerName, param->callback, param->context);
        SERVICE_LOG(4, "getEnrollStatus return %s", name(ret));
    }
    // Runs after success and failure alike, since it lowers the capture flag. The steps have
    // released their mutexes by now, and the result code has reached the client through the
    // callback; here it only becomes the thread's exit value.
    device->stopEnroll(nullptr);
    return static_cast<int>(trace.ret(ret));
}

int fingerDevice::verifyThread(void* argument) {
    SERVICE_TRACE(trace);
    fingerThreadParam* param = static_cast<fingerThreadParam*>(argument);
    if (param == nullptr || param->device == nullptr) return static_cast<int>(trace.ret(ARGUMENTBAD));
    fingerDevice* device = param->device;
    uint32_t ret = device->getVerifyStatus(param->userId, param->tryCount, param->callback, param->context);
    SERVICE_LOG(4, "getVerifyStatus return %s", name(ret));
    device->stopVerify(nullptr);
    return static_cast<int>(trace.ret(ret));
}

int fingerDevice::resetThread(void* argument) {
    SERVICE_TRACE(trace);
    fingerThreadParam* param = static_cast<fingerThreadParam*>(argument);
    if (param == nullptr || param->device == nullptr) return static_cast<int>(trace.ret(ARGUMENTBAD));
    fingerDevice* device = param->device;
    uint32_t ret = device->getResetStatus(param->callback, param->context);
    SERVICE_LOG(4, "getResetStatus return %s", name(ret));
    // A reset has no stop of its own; the verification's serves, as its effect is the same: abort
    // the module's capture and lower the capture flag.
    device->stopVerify(nullptr);
    return static_cast<int>(trace.ret(ret));
}

// Asks the module for its occupied slots and lets fingerStorage choose a free one. The value
// behind freeIndex is logged before the result is checked, so callers set it to 0 beforehand.
uint32_t fingerDevice::findEnrollIndex(uint64_t* freeIndex) {
    recordList list;
    uint32_t ret = list.make(kListRecords, kFPRecordIndex);
    if (ret != 0) return ret;
    size_t count = kListRecords;
    ret = COSAPI_GetFPList(m_context, settings(), list.records, &count);
    SERVICE_LOG(4, "COSAPI_GetFPList return %s, fpCount = %zd", name(ret), count);
    if (ret != 0) return ret;
    // The count comes from the module. A value above the capacity of 100 is refused here, before
    // the loop below would read and write past both arrays.
    if (count > kListRecords) return RECEIVE_DATA_INVALID;
    uint64_t indexes[kListRecords];
    for (size_t i = 0; i < count; ++i) indexes[i] = list.records[i].index;
    ret = fingerStorage::findFreeIndex(m_feature.m_start_enroll_id, indexes, count, freeIndex);
    SERVICE_LOG(4, "findFreeIndex return %s, freeIndex = %zd", name(ret), static_cast<size_t>(*freeIndex));
    if (ret != 0) return ret;
    // The free index is not below the range's start, so the unsigned difference cannot wrap. With
    // a start of 10 and a maximum of 50 records, index 59 passes (49 < 50) and index 60 is refused
    // (50 >= 50).
    if (*freeIndex - m_feature.m_start_enroll_id >= m_feature.m_max_total_record_count) {
        SERVICE_LOG(4, "find free index out of range (%zd > %d)", static_cast<size_t>(*freeIndex),
                    static_cast<int>(m_feature.m_start_enroll_id + m_feature.m_max_total_record_count - 1));
        return DEV_STORAGE_FULL;
    }
    SERVICE_LOG(4, "find free index %zd", static_cast<size_t>(*freeIndex));
    return 0;
}

uint32_t fingerDevice::makeEnrollMessage(uint64_t index, _COSAPI_EnrollFPMessage** message) {
    uint32_t ret = COSAPI_NewEnrollFPMessage(1, message);
    SERVICE_LOG(4, "COSAPI_NewEnrollFPMessage return %s", name(ret));
    if (ret != 0) {
        *message = nullptr;
        return ret;
    }
    ret = COSAPI_InitFPRecord_Index(&(*message)->record, index);
    SERVICE_LOG(4, "COSAPI_InitFPRecord_Index return %s", name(ret));
    // The message is left allocated on this path; the caller's enrollMessage already holds the
    // pointer and frees it.
    if (ret != 0) return ret;
    (*message)->pressCount = m_dev_info.enrollPressCount;
    (*message)->option1 = false;
    (*message)->option2 = false;
    (*message)->option3 = false;
    return 0;
}

// Prepares the slot and the message, lets verifyBeforeEnroll take the first press when the feature
// is on, then starts the real capture. It holds the operation mutex throughout, but the list and
// abort mutexes only inside verifyBeforeEnroll. On success nothing final is reported, because
// getEnrollStatus takes over the capture.
uint32_t fingerDevice::startEnrollCore(const char* userId, fingerStatusCallback callback, void* context) {
    SERVICE_TRACE(trace);
    lockOperation();
    bool reported = false;
    uint64_t freeIndex = 0;
    enrollMessage message;
    uint32_t ret = findEnrollIndex(&freeIndex);
    if (ret == 0) ret = makeEnrollMessage(freeIndex, &message.message);
    // Kept for dropUnrecordedTemplate, which runs in the later polling step and must know which
    // slot this enrolment was given.
    m_enroll_index = freeIndex;
    if (ret == 0 && m_feature.m_verify_before_enroll) {
        ret = verifyBeforeEnroll(userId, callback, context);
        // The step has reported a finger that is already enrolled itself.
        reported = ret == FILE_EXISTS;
    }
    if (ret == 0) {
        // Ends a capture the module may still be running before the new one begins. The result is
        // ignored; whether the module is ready shows in the answer to COSAPI_EnrollFP.
        COSAPI_AbortFP(m_context, settings());
        ret = COSAPI_EnrollFP(m_context, settings(), message.message);
        SERVICE_LOG(4, "COSAPI_EnrollFP return %s", name(ret));
        if (ret == 0) lowerRequestFlags();
    }
    if (ret != 0 && !reported) finalReport(callback, ret, userId, context);
    unlockOperation();
    return trace.ret(ret);
}

// Uses one press to make sure that the finger is not yet enrolled for this user. It returns 0 when
// the real enrolment may start and FILE_EXISTS, already reported as final, when the press matches.
// Other codes are left for startEnrollCore to report.
uint32_t fingerDevice::verifyBeforeEnroll(const char* userId, fingerStatusCallback callback, void* context) {
    SERVICE_TRACE(trace);
    captureLocks locks(*this);
    // Inside the enrolment start, which holds the operation mutex too.
    constexpr size_t kOpHolds = 2;
    // This press counts as the first step of the progress, so with 5 presses it is reported as 16
    // percent and the enrolment proper goes on from there.
    const uint64_t firstPress = progressOf(1, m_dev_info.enrollPressCount);

    recordList valid;
    uint32_t ret = valid.make(kListRecords, m_feature.m_fpdata_type);
    size_t count = kListRecords;
    if (ret == 0) {
        ret = getValidRecords(userId, nullptr, valid.records, &count);
        SERVICE_LOG(4, "getValidRecords return %s, fpCount = %zd", name(ret), ret == 0 ? count : 0);
    }
    if (ret == 0 && count > 0) {
        // The user has fingers: the press must match none of them.
        verifyMessage verify;
        ret = verify.make(valid.records, count, m_feature.m_fpdata_type);
        if (ret == 0) {
            COSAPI_AbortFP(m_context, settings());
            ret = COSAPI_VerifyFP(m_context, settings(), verify.message);
            SERVICE_LOG(4, "COSAPI_VerifyFP return %s", name(ret));
        }
        if (ret == 0) {
            uint32_t previous = UNKOWN;
            uint32_t state = UNKOWN;
            const captureDeadline deadline;
            for (;;) {
                size_t results = kListRecords;
                state = COSAPI_GetVerifyFPState(m_context, settings(), verify.results, &results);
                // The loop polls without a pause, so the same state comes back many times.
                // Reporting only on a change gives the client one message for a rejected press
                // instead of one per cycle.
                if (state != previous) {
                    SERVICE_LOG(4, "COSAPI_GetVerifyFPState return %s", name(state));
                    previous = state;
                    if (isBadImage(state)) {
                        report(callback, state, userId, context);
                        // A rejected press is followed by a new capture with the same message, so
                        // that the user can press again.
                        COSAPI_VerifyFP(m_context, settings(), verify.message);
                    }
                }
                // The requests are looked at before the state is judged, so a stop or claim served
                // in this cycle wins even over a match that has just come in.
                if (yieldToRequests(kOpHolds) != 0) {
                    state = DEV_OP_CANCEL;
                    break;
                }
                // Communication errors are polled again here without a new connection. Only the
                // deadline of 600000 ms ends a run of them, and the result is then DEV_TIMEOUT.
                if (isOneOf(state, {DEV_TIMEOUT, DEV_WAITING, UNKOWN, COMMUNICATE_FAIL, DEV_BUSY,
                                    DEV_FP_WAIT_FINGEROFF}) ||
                    isBadImage(state)) {
                    if (!deadline.passed()) continue;
                    state = DEV_TIMEOUT;
                }
                break;
            }
            // The usual meaning is turned round: a match is the failure, and DEV_FP_COMMON_ERROR,
            // the answer for a finger that matches none, is what lets the enrolment go on.
            if (state == 0) {
                finalReport(callback, FILE_EXISTS, userId, context);
                ret = FILE_EXISTS;
            } else if (state == DEV_FP_COMMON_ERROR) {
                report(callback, DEV_FP_GOOD_FINGER, userId, asExtra(firstPress));
                ret = 0;
            } else {
                ret = state;
            }
        }
    } else if (ret == 0) {
        // No fingers yet: the first press is taken by a throw-away enrolment.
        uint64_t freeIndex = 0;
        enrollMessage message;
        ret = findEnrollIndex(&freeIndex);
        if (ret == 0) ret = makeEnrollMessage(freeIndex, &message.message);
        if (ret == 0) {
            COSAPI_AbortFP(m_context, settings());
            ret = COSAPI_EnrollFP(m_context, settings(), message.message);
            SERVICE_LOG(4, "COSAPI_EnrollFP return %s", name(ret));
            if (ret == 0) lowerRequestFlags();
        }
        recordList enrolled;
        if (ret == 0) ret = enrolled.make(1, m_feature.m_fpdata_type);
        if (ret == 0) {
            uint32_t previous = UNKOWN;
            const captureDeadline deadline;
            for (;;) {
                uint32_t state = COSAPI_GetEnrollFPState(m_context, settings(), enrolled.records);
                if (state != previous) {
                    SERVICE_LOG(4, "COSAPI_GetEnrollFPState return %s", name(state));
                    previous = state;
                    // One good press is enough. The loop ends long before the module could finish
                    // a template that needs several presses, and the abort at the end of the
                    // method discards this enrolment.
                    if (state == DEV_FP_GOOD_FINGER) {
                        report(callback, DEV_FP_GOOD_FINGER, userId, asExtra(firstPress));
                        ret = 0;
                        break;
                    }
                    if (isRejectedPress(state)) report(callback, state, userId, asExtra(0));
                }
                if (yieldToRequests(kOpHolds) != 0) {
                    ret = DEV_OP_CANCEL;
                    break;
                }
                if (enrollGoesOn(state)) {
                    if (!deadline.passed()) continue;
                    state = DEV_TIMEOUT;
                }
                ret = state;
                break;
            }
        }
    }
    // Reached on success, refusal, cancel and error alike, so no capture begun here is still
    // running when startEnrollCore starts its own.
    COSAPI_AbortFP(m_context, settings());
    return trace.ret(ret);
}

// Polls the capture begun by startEnrollCore until the module returns 0, fails, is cancelled or
// reaches the deadline. It then writes the record file and makes the final report, all under the
// three mutexes, of which yieldToRequests lends out the one asked for.
uint32_t fingerDevice::getEnrollStatus(const char* userId, const char* fingerName, fingerStatusCallback callback,
                                       void* context) {
    SERVICE_TRACE(trace);
    captureLocks locks(*this);
    constexpr size_t kOpHolds = 1;
    const uint32_t presses = m_dev_info.enrollPressCount;

    recordList enrolled;
    uint32_t ret = enrolled.make(1, m_feature.m_fpdata_type);
    if (ret == 0) {
        uint64_t progress = 0;
        uint32_t counter = 1;
        uint32_t previous = UNKOWN;
        uint32_t state = UNKOWN;
        const captureDeadline deadline;
        for (;;) {
            state = COSAPI_GetEnrollFPState(m_context, settings(), enrolled.records);
            if (state != previous) {
                SERVICE_LOG(4, "COSAPI_GetEnrollFPState return %s", name(state));
                previous = state;
                if (state == DEV_FP_GOOD_FINGER) {
                    // The counter starts at 1, the step left to the press of verifyBeforeEnroll,
                    // and stops at presses + 1 so that the progress cannot pass 100. With 5
                    // presses the good ones report 33, 50, 66, 83 and 100.
                    if (counter < presses + 1) ++counter;
                    // With a press count of 0 the progress stays 0; the formula would have one
                    // step only and give 100 at once.
                    if (presses != 0) progress = progressOf(counter, presses);
                    report(callback, DEV_FP_GOOD_FINGER, userId, asExtra(progress));
                } else if (isRejectedPress(state)) {
                    report(callback, state, userId, asExtra(progress));
                }
            }
            // The module holds the new template now: its record file is
            // written (or the template deleted) whatever was asked meanwhile,
            // a stop or the service closing, or the template would be left
            // without a record.
            if (state == 0) break;
            if (yieldToRequests(kOpHolds) != 0) {
                state = DEV_OP_CANCEL;
                break;
            }
            // A good press does not end the enrolment; only state 0 says that the template is
            // complete.
            if (state == DEV_FP_GOOD_FINGER || enrollGoesOn(state)) {
                if (!deadline.passed()) continue;
                state = DEV_TIMEOUT;
            }
            break;
        }
        ret = state;
    }
    if (ret == 0) ret = storeEnrolled(userId, fingerName, enrolled.records);
    if (ret == DEV_OP_CANCEL) dropUnrecordedTemplate();
    // The report comes after the storing, so a client that is told of success finds the record
    // file already written.
    finalReport(callback, ret, userId, context);
    return trace.ret(ret);
}

void fingerDevice::dropUnrecordedTemplate() {
    // The module's capture ends first, so that it takes the list and the deletion.
    COSAPI_AbortFP(m_context, settings());
    recordList list;
    if (list.make(kListRecords, kFPRecordIndex) != 0) return;
    size_t count = kListRecords;
    uint32_t ret = COSAPI_GetFPList(m_context, settings(), list.records, &count);
    SERVICE_LOG(4, "COSAPI_GetFPList return %s, fpCount = %zd", name(ret), count);
    // A list that failed or claims more than 100 entries is not searched, so the loop cannot run
    // past the array.
    if (ret != 0 || count > kListRecords) return;
    for (size_t i = 0; i < count; ++i) {
        if (list.records[i].index != m_enroll_index) continue;
        SERVICE_LOG(4, "enrolment ended with template %zd stored, delete it", static_cast<size_t>(m_enroll_index));
        ret = COSAPI_DeleteFP(m_context, settings(), &list.records[i], 1);
        SERVICE_LOG(4, "COSAPI_DeleteFP return %s", name(ret));
        // A slot holds one template, so the search ends at the first hit. A failed deletion is
        // only logged, and the enrolment's result stays DEV_OP_CANCEL.
        return;
    }
}

uint32_t fingerDevice::storeEnrolled(const char* userId, const char* fingerName, const _COSAPI_FPRecord* record) {
    printFPRecords(record, 1);
    std::unique_ptr<_zq_store_data> image(new (std::nothrow) _zq_store_data{});
    if (!image) return HOST_MEMORY;
    // What is stored depends on the record's form: an index record passes its slot number, a null
    // pointer and length 0, while a data record passes the template bytes with index 0.
    uint32_t ret = fingerStorage::fpRecord2StoreData(
        m_dev_info.stateWord, reinterpret_cast<const uint8_t*>(m_dev_info.serialNumber), fingerName,
        static_cast<uint32_t>(record->type), record->type == kFPRecordIndex ? record->index : 0,
        record->type == kFPRecordData ? record->data : nullptr,
        record->type == kFPRecordData ? static_cast<size_t>(record->length) : 0, image.get());
    SERVICE_LOG(4, "fpRecord2StoreData return %s", name(ret));
    if (ret != 0) return ret;
    ret = fingerStorage::getInstance()->storeFinger(userId, image.get());
    SERVICE_LOG(4, "storeFinger return %s", name(ret));
    if (ret != 0) {
        SERVICE_LOG(4, "store finger to system failed, delete enrolled finger");
        // Without a record file the template would take up a slot and belong to no user. The
        // storage error remains the result, whatever the deletion returns.
        COSAPI_DeleteFP(m_context, settings(), record, 1);
    }
    return ret;
}

// Makes one complete attempt: load the user's templates, start the capture and poll until a match,
// a refusal, a cancel or the time limit. The limit is 10000 ms per try, cut at 600000: 3 tries
// give 30000 ms, 100 tries give 600000 ms and not 1000000. The caller holds all three mutexes.
uint32_t fingerDevice::verifyRound(const char* userId, uint64_t tryCount, fingerStatusCallback callback,
                                   void* context, bool* timedOut) {
    // A negative count from the bus arrives as a huge one: the round is
    // still bounded by the capture limit.
    const uint64_t limit = std::min(tryCount * kVerifyMsPerTry, kCaptureLimitMs);
    recordList valid;
    uint32_t ret = valid.make(kListRecords, m_feature.m_fpdata_type);
    size_t count = kListRecords;
    if (ret == 0) {
        ret = getValidRecords(userId, nullptr, valid.records, &count);
        SERVICE_LOG(4, "getValidRecords return %s, fpCount = %zd", name(ret), ret == 0 ? count : 0);
        // A user without valid fingers gets a result of its own, different from a finger that does
        // not match, and no capture is started.
        if (ret == 0 && count == 0) ret = DEV_DATA_NOT_FOUND;
    }
    verifyMessage verify;
    if (ret == 0) ret = verify.make(valid.records, count, m_feature.m_fpdata_type);
    if (ret == 0) {
        COSAPI_AbortFP(m_context, settings());
        ret = COSAPI_VerifyFP(m_context, settings(), verify.message);
        SERVICE_LOG(4, "COSAPI_VerifyFP return %s", name(ret));
    }
    if (ret == 0) {
        const uint64_t started = CommUtil_GetTickCount();
        uint32_t previous = UNKOWN;
        uint64_t badImages = 0;
        size_t reconnects = 0;
        for (;;) {
            size_t results = kListRecords;
            uint32_t state = COSAPI_GetVerifyFPState(m_context, settings(), verify.results, &results);
            uint64_t elapsed = CommUtil_GetTickCount() - started;
            // Time is checked before the state is used, so a match that arrives after the limit is
            // still a timeout. The flag set here lets getVerifyStatus tell this DEV_TIMEOUT from
            // one caused by the connection, which it would try again.
            if (elapsed > limit) {
                SERVICE_LOG(4, "%zd > %zd, verify timeout", static_cast<size_t>(elapsed), static_cast<size_t>(limit));
                *timedOut = true;
                ret = DEV_TIMEOUT;
                break;
            }
            if (state != previous) {
                SERVICE_LOG(4, "COSAPI_GetVerifyFPState return %s", name(state));
                previous = state;
                if (isBadImage(state)) {
                    report(callback, state, userId, context);
                    SERVICE_LOG(4, "badImageCount = %zd / %zd", static_cast<size_t>(badImages + 1),
                                static_cast<size_t>(tryCount));
                    // The counter holds the bad images already followed by a new capture. With a
                    // try count of 3, the first three each start the capture again and the fourth
                    // ends the round with DEV_FP_COMMON_ERROR, the result of a finger that does
                    // not match.
                    if (badImages >= tryCount) {
                        SERVICE_LOG(4, "badImageCount is enough, treat as failure");
                        ret = DEV_FP_COMMON_ERROR;
                        break;
                    }
                    COSAPI_VerifyFP(m_context, settings(), verify.message);
                    ++badImages;
                }
            }
            if (yieldToRequests(1) != 0) {
                ret = DEV_OP_CANCEL;
                break;
            }
            // Every poll that fails counts, even when the state has not changed since the last
            // one. After three reconnections the fourth failure ends the round with that state.
            if (isCommunicationFailure(state)) {
                SERVICE_LOG(4, "communicate failed, reconnectCount = %zd", reconnects);
                if (reconnects >= kMaxReconnects) {
                    ret = state;
                    break;
                }
                // The capture has to be started again on the new connection. The result of connect
                // is not looked at; the next poll shows whether the module answers, and a further
                // failure uses up another reconnection.
                connect(1);
                COSAPI_AbortFP(m_context, settings());
                COSAPI_VerifyFP(m_context, settings(), verify.message);
                ++reconnects;
                continue;
            }
            if (state == DEV_WAITING || state == DEV_FP_WAIT_FINGEROFF || isBadImage(state)) continue;
            if (state == 0) {
                SERVICE_LOG(4, "*********** verify success ***********");
                printFPRecords(&verify.results[0].record, 1);
            }
            ret = state;
            break;
        }
    }
    // A round that failed leaves no capture running on the module, whether getVerifyStatus tries
    // again or makes its final report.
    if (ret != 0) COSAPI_AbortFP(m_context, settings());
    return ret;
}

uint32_t fingerDevice::getVerifyStatus(const char* userId, uint64_t tryCount, fingerStatusCallback callback,
                                       void* context) {
    SERVICE_TRACE(trace);
    captureLocks locks(*this);
    bool timedOut = false;
    uint32_t ret = verifyRound(userId, tryCount, callback, context, &timedOut);
    // Gives a round that broke down one more chance on a fresh connection. CRYPTO_FAIL is included
    // although verifyRound does not reconnect for it, since a full connection sets up a new
    // session key. A round that used up its time is not repeated.
    if (!timedOut && isOneOf(ret, {UNKOWN, COMMUNICATE_FAIL, CRYPTO_FAIL, DEV_TIMEOUT, DEV_BUSY})) {
        SERVICE_LOG(4, "need reconnected, %s", name(ret));
        uint32_t connected = connect(1);
        if (connected != 0) {
            SERVICE_LOG(4, "reconnected failed, %s", name(connected));
            ret = connected;
        } else {
            // The second round starts its time limit, its bad-image count and its reconnection
            // count afresh, so a verification can last up to about twice the limit of one round.
            ret = verifyRound(userId, tryCount, callback, context, &timedOut);
        }
    }
    if (!isBadImage(ret)) finalReport(callback, ret, userId, context);
    return trace.ret(ret);
}

// Runs as one step under the operation mutex alone and never calls yieldToRequests. A stop, a
// claim or another operation that needs this mutex therefore waits until both deletions are done.
uint32_t fingerDevice::getResetStatus(fingerStatusCallback callback, void* context) {
    SERVICE_TRACE(trace);
    lockOperation();
    // A null record list with count 0 stands for all templates on the module, not for none.
    uint32_t deleted = COSAPI_DeleteFP(m_context, settings(), nullptr, 0);
    SERVICE_LOG(4, "COSAPI_DeleteFP return %s", name(deleted));
    uint32_t removed = fingerStorage::getInstance()->deleteAllFingers();
    SERVICE_LOG(4, "deleteAllFingers return %s", name(removed));
    // Both deletions are tried; the first failure is the reset's result.
    uint32_t ret = deleted != 0 ? deleted : removed;
    // Reported before the mutex is released, with an empty user identifier, because a reset
    // concerns no single user.
    finalReport(callback, ret, "", context);
    unlockOperation();
    return trace.ret(ret);
}
