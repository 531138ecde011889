/*
 * Turns the two card resets into device-I/O requests that carry no command bytes. warmReset and
 * coldReset differ only in the operation code they give to reset, which prepares a device context,
 * marks it with that code and offers the caller's buffer for the answer. The power and APDU calls
 * return NOT_SUPPORTED without touching their outputs.
 */
#include "APIs/ReaderAPI/ReaderAPI_CCIDCommon.h"

#include <climits>

#include "APIs/BaseAPIEx/BaseAPIEx_CCIDKey.h"
#include "DeviceIo/DeviceIo.h"
#include "DeviceIo/DeviceIoRet.h"

namespace {

constexpr uint32_t kWarmReset = 6;
constexpr uint32_t kColdReset = 7;

}  // namespace

ReaderAPI_CCIDCommon::~ReaderAPI_CCIDCommon() = default;

uint32_t ReaderAPI_CCIDCommon::powerOn(void*, const _cosDeviceContext*, size_t, uint8_t*, size_t*) {
    return NOT_SUPPORTED;
}

uint32_t ReaderAPI_CCIDCommon::powerOff(void*, const _cosDeviceContext*, size_t) { return NOT_SUPPORTED; }

uint32_t ReaderAPI_CCIDCommon::sendAPDU(void*, const _cosDeviceContext*, size_t, const uint8_t*, size_t, uint8_t*,
                                        size_t*) {
    return NOT_SUPPORTED;
}

uint32_t ReaderAPI_CCIDCommon::warmReset(void* handle, const _cosDeviceContext* settings, size_t, uint8_t* atr,
                                         size_t* atrLen) {
    return reset(handle, settings, kWarmReset, atr, atrLen);
}

uint32_t ReaderAPI_CCIDCommon::coldReset(void* handle, const _cosDeviceContext* settings, size_t, uint8_t* atr,
                                         size_t* atrLen) {
    return reset(handle, settings, kColdReset, atr, atrLen);
}

// A capacity of 0x100000010 is offered as 0xFFFFFFFF; a plain cast would leave 0x10.
uint32_t ReaderAPI_CCIDCommon::reset(void* handle, const _cosDeviceContext* settings, uint32_t operation,
                                     uint8_t* atr, size_t* atrLen) {
    if (m_baseAPI == nullptr) return BASEAPI_INVALID;
    if (atrLen == nullptr) return ARGUMENTBAD;
    _deviceContext ctx;
    uint32_t rc = BaseAPIEx::init_devctx(settings, &ctx);
    if (rc != OK) return rc;
    // Set after init_devctx, which receives the whole context and could overwrite an earlier
    // value.
    ctx.operation = operation;
    // The transport counts in 32 bits; a larger buffer is offered as the
    // largest it can name.
    uint32_t length = *atrLen > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(*atrLen);
    rc = DeviceIo_SendCmd_Ex(static_cast<DeviceIoHandle*>(handle), &ctx, nullptr, 0, atr, &length);
    // On failure *atrLen still holds the caller's capacity.
    if (rc != DeviceIoRet::OK) return COSCommon_DeviceIoRetConvert(rc);
    *atrLen = length;
    return OK;
}
