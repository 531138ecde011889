/*
 * Gives the serial exchanges a common way to write a wrapped request, read an exact number of
 * bytes and hold a port's named lock for a scope. writeRequest() takes the lock itself, while
 * readExact() is static and takes none. Both end in transferTraced(), which checks the lengths and
 * converts the transport's codes. Until initCommunicateMutex() has opened a lock, PortHold does
 * nothing and reports OK.
 */
#include "APIs/BaseAPIEx/BaseAPIEx_SerialLine.h"

#include <cstring>
#include <new>
#include <string>

#include "APIs/BaseAPIEx/ExchangeTrace.h"
#include "DeviceIo/CommUtility/CommUtil.h"
#include "DeviceIo/DeviceIo.h"
#include "DeviceIo/SerialComm.h"

BaseAPIEx_SerialLine::~BaseAPIEx_SerialLine() {
    if (m_portLock != nullptr) CommUtil_Mutex_Destroy(m_portLock);
}

// A null name with zero length succeeds and leaves the present lock as it is. Call this only
// between commands, because a PortHold keeps its own copy of the handle that is replaced here.
uint32_t BaseAPIEx_SerialLine::initCommunicateMutex(const uint8_t* name, uint64_t len) {
    if (name == nullptr) return len == 0 ? OK : ARGUMENTBAD;
    const char* text = reinterpret_cast<const char*>(name);
    // The name need not end in a zero byte: with len 20 and a zero at index 4, four characters are
    // used; without a zero, the bound ends it.
    const uint64_t bounded = len < kDeviceIoPathSize ? len : kDeviceIoPathSize;
    std::string lockName;
    try {
        lockName = std::string(kSerialCommLockPrefix) + std::string(text, strnlen(text, bounded));
    } catch (const std::bad_alloc&) {
        return HOST_MEMORY;
    }
    void* lock = nullptr;
    const uint32_t rc = CommUtil_Mutex_Init(lockName.c_str(), &lock);
    if (rc != 0) return COSCommon_CommUtilRetConvert(rc);
    // The old lock goes only after the new one has opened, so a failure above leaves the exchange
    // with the lock it had.
    if (m_portLock != nullptr) CommUtil_Mutex_Destroy(m_portLock);
    m_portLock = lock;
    return OK;
}

BaseAPIEx_SerialLine::PortHold::PortHold(void* lock) : m_lock(lock), m_result(OK) {
    if (m_lock == nullptr) return;
    const uint32_t rc = CommUtil_Mutex_Lock(m_lock);
    if (rc != 0) {
        m_result = COSCommon_CommUtilRetConvert(rc);
        // Cleared so that the destructor does not unlock a lock that was never taken.
        m_lock = nullptr;
    }
}

BaseAPIEx_SerialLine::PortHold::~PortHold() {
    if (m_lock != nullptr) CommUtil_Mutex_Unlock(m_lock);
}

uint32_t BaseAPIEx_SerialLine::writeRequest(void* handle, const _cosDeviceContext* settings,
                                            const CmdCryptParam* crypt, ProtocalParam* param, const CmdSet* request,
                                            uint64_t headVisible, bool traced) {
    if (!m_protocal || request == nullptr) return ARGUMENTBAD;
    // Inside writeThenRead() this is a second hold by the same thread, which works because the
    // lock is recursive.
    PortHold hold(m_portLock);
    if (hold.result() != OK) return hold.result();
    _deviceContext ctx;
    uint32_t rc = makeContext(settings, Phase::Output, &ctx);
    if (rc != OK) return rc;
    FrameBuffer frame;
    uint64_t frameLen = 0;
    rc = wrapInto(crypt, param, request, frame, &frameLen);
    if (traced) EXCHANGE_TRACE_CODE("wrapCmd", COSCommon_GetCOSReturnString(rc));
    if (rc != OK) return rc;
    if (traced) EXCHANGE_TRACE_FRAME("sendBuffer", frame.data(), frameLen, headVisible);
    uint64_t none = 0;
    return transferTraced(handle, &ctx, frame.data(), frameLen, nullptr, &none, traced);
}

uint32_t BaseAPIEx_SerialLine::transferTraced(void* handle, const _deviceContext* ctx, const uint8_t* in,
                                              uint64_t inLen, uint8_t* out, uint64_t* outLen, bool traced) {
    // *outLen is the capacity on entry and the count received on success; a failure leaves it
    // unchanged. Both lengths are bounded before they are narrowed to 32 bits.
    if (outLen == nullptr || *outLen > kCmdFrameBufferSize || inLen > kCmdFrameBufferSize) return ARGUMENTBAD;
    uint32_t received = static_cast<uint32_t>(*outLen);
    const uint32_t rc = DeviceIo_SendCmd_Ex(static_cast<DeviceIoHandle*>(handle), ctx, in,
                                            static_cast<uint32_t>(inLen), out, &received);
    if (traced) EXCHANGE_TRACE_CODE("DeviceIo_SendCmd_Ex", COSCommon_GetDeviceReturnString(rc));
    if (rc != 0) return COSCommon_DeviceIoRetConvert(rc);
    // A transport never reports more than the capacity it was given.
    if (received > *outLen) return RECEIVE_DATA_INVALID;
    *outLen = received;
    return OK;
}

uint32_t BaseAPIEx_SerialLine::readExact(void* handle, const _deviceContext& ctx, uint8_t* out, uint64_t len,
                                         bool traced) {
    uint64_t received = len;
    const uint32_t rc = transferTraced(handle, &ctx, nullptr, 0, out, &received, traced);
    if (rc != OK) return rc;
    // The transport delivers the whole count or fails; anything else would
    // leave a gap in the reply.
    return received == len ? OK : RECEIVE_DATA_INVALID;
}

