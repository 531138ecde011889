// TEMPORARY: minimal lock protocol until the real one is merged.
#include "fingerDevice.h"
#include "DeviceIo/CommUtility/CommUtil.h"

uint32_t fingerDevice::stopEnroll(const char* claimer) {
    if (claimer != nullptr) {
        uint32_t r = checkClaimer(claimer);
        if (r != 0) return r;
    }
    if (claimer != nullptr) m_stop_requested = true;
    // The flag goes up before the lock because a polling worker holds the abort mutex and gives it
    // up only on seeing a flag; locking first would wait for the whole capture step.
    m_abort_flag = true;
    CommUtil_Mutex_Lock(m_abort_mutex);
    COSAPI_AbortFP(m_context, nullptr);
    m_abort_flag = false;
    CommUtil_Mutex_Unlock(m_abort_mutex);
    if (claimer != nullptr) {
        // A capture step holds the operation mutex, so getting it once shows that the step has
        // ended. The worker's own call passes null and skips this.
        CommUtil_Mutex_Lock(m_op_mutex);
        CommUtil_Mutex_Unlock(m_op_mutex);
    }
    m_capturing = false;
    return 0;
}
uint32_t fingerDevice::stopVerify(const char* claimer) { return stopEnroll(claimer); }
static void waitFlag(std::atomic<bool>& f) { while (f) CommUtil_Sleep(20); }
uint32_t fingerDevice::yieldToRequests(size_t depth) {
    if (m_abort_flag || m_stop_requested) {
        CommUtil_Mutex_Unlock(m_abort_mutex);
        // Locking again only after the flag has dropped keeps the worker from retaking the mutex
        // before the requester gets it.
        waitFlag(m_abort_flag);
        CommUtil_Mutex_Lock(m_abort_mutex);
        m_stop_requested = false;
        return DEV_OP_CANCEL;
    }
    if (m_get_list_flag) {
        CommUtil_Mutex_Unlock(m_get_list_mutex);
        waitFlag(m_get_list_flag);
        CommUtil_Mutex_Lock(m_get_list_mutex);
    }
    if (m_claim_flag) {
        // The calling thread may hold the mutex more than once: at depth 2, as in
        // verifyBeforeEnroll, a single unlock would still block the claim. The same number of
        // locks afterwards keeps the outer unlocks balanced.
        for (size_t i = 0; i < depth; ++i) CommUtil_Mutex_Unlock(m_op_mutex);
        waitFlag(m_claim_flag);
        for (size_t i = 0; i < depth; ++i) CommUtil_Mutex_Lock(m_op_mutex);
        return DEV_OP_CANCEL;
    }
    if (m_connecting_flag) {
        CommUtil_Mutex_Unlock(m_abort_mutex);
        waitFlag(m_connecting_flag);
        CommUtil_Mutex_Lock(m_abort_mutex);
    }
    return 0;
}
void fingerDevice::lockOperation() { CommUtil_Mutex_Lock(m_op_mutex); }
void fingerDevice::unlockOperation() { CommUtil_Mutex_Unlock(m_op_mutex); }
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
}
