/*
 * Builds the lock name from the device name, then makes, replaces and takes the named lock. init
 * swaps the lock under m_mutex, which a Hold keeps for its whole life, so another thread's init
 * cannot destroy a lock in use.
 */
#include "APIs/BaseAPIEx/HidCommandLock.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "COSCommon.h"
#include "DeviceIo/CommUtility/CommUtil.h"

HidCommandLock::~HidCommandLock() {
    if (m_lock != nullptr) CommUtil_Mutex_Destroy(m_lock);
}

uint32_t HidCommandLock::init(const uint8_t* name, uint64_t len) {
    if (name == nullptr && len != 0) return ARGUMENTBAD;
    const char* text = reinterpret_cast<const char*>(name);
    // The device name, at most 512 bytes and up to its end.
    const size_t length = text == nullptr ? 0 : strnlen(text, static_cast<size_t>(std::min(len, kMaxNameSource)));
    std::string lockName;
    try {
        std::string source(text == nullptr ? "" : text, length);
        // A name with two '&' is named from its second '&' on.
        size_t from = 0;
        const size_t firstAmp = source.find('&');
        if (firstAmp != std::string::npos) {
            const size_t secondAmp = source.find('&', firstAmp + 1);
            if (secondAmp != std::string::npos) from = secondAmp;
        }
        // "a&b&c" gives "COSAPI_Lock_&c", while "a&b" is kept whole.
        lockName = std::string(kPrefix) + source.substr(from);
    } catch (const std::bad_alloc&) {
        return HOST_MEMORY;
    }
    // Taken only once the name is built, so running out of memory there leaves the earlier lock in
    // place.
    std::lock_guard<std::recursive_mutex> own(m_mutex);
    if (m_lock != nullptr) {
        CommUtil_Mutex_Destroy(m_lock);
        m_lock = nullptr;
        m_name.clear();
    }
    const uint32_t rc = CommUtil_Mutex_Init(lockName.c_str(), &m_lock);
    if (rc != 0) {
        // The earlier lock is already gone here, so a failure leaves no named lock and an empty
        // name.
        m_lock = nullptr;
        return COSCommon_CommUtilRetConvert(rc);
    }
    m_name.swap(lockName);
    return OK;
}

uint32_t HidCommandLock::Hold::take() {
    const uint32_t rc = m_named.lock();
    return rc == 0 ? OK : COSCommon_CommUtilRetConvert(rc);
}
