/*
 * Manages a fingerprint module through a HID key exchange. The version query, loader switch and
 * firmware clearing each compose a CmdSet_UKey request and run it through Send, which returns the
 * mapped status. clearCOS and toLoader only lead to clearUserCOS and fpModuleToLoader. Raw
 * commands bypass Send and use ModulePassThrough, with the command set chosen by the entry point
 * or the type.
 */
#include "APIs/DevAPI/locks/DevAPI_HIDLockFPModule.h"

#include <cstring>
#include <new>

#include "APIs/BaseAPIEx/HidApdu.h"
#include "APIs/DevAPI/ModulePassThrough.h"
#include "Protocols/CmdSet_BinStream.h"
#include "Protocols/CmdSet_SModuleBin.h"
#include "Protocols/CmdSet_UKey.h"
#include "Protocols/CmdSet_UKeyBin.h"
#include "Protocols/ProtocalParam_RW817.h"

namespace {

constexpr uint8_t kCla = 0x80;
constexpr uint8_t kInsVersion = 0xFB;
constexpr uint8_t kInsToLoader = 0xFE;
constexpr uint8_t kInsClear = 0x1A;
// An array of single letters has no closing NUL, so sizeof gives exactly the four bytes sent as
// command data.
constexpr uint8_t kLoaderGuard[] = {'T', 'R', 'V', 'X'};
constexpr uint64_t kToLoaderTimeoutMs = 1000;

// One APDU with the RW817 reports and the exchange's crypt parameters in
// force; the status word mapped.
uint32_t Send(BaseAPIEx_HIDKey* exchange, void* handle, const _cosDeviceContext* settings,
              const CmdSet_UKey& request, CmdSet_UKey& reply) {
    // The crypt parameter is read through the pointer here, so every caller has to refuse a null
    // exchange first.
    return HidApdu_Send<ProtocalParam_RW817>(exchange, handle, settings, request, reply,
                                             exchange->m_activeCryptParam);
}

}  // namespace

// The nothrow allocation may leave m_private null; only getDeviceInfo tests it, so the other
// commands work without it.
DevAPI_HIDLockFPModule::DevAPI_HIDLockFPModule(BaseAPIEx_HIDKey* baseAPI)
    : m_baseAPI(baseAPI), m_private(new (std::nothrow) uint8_t(0)) {}

DevAPI_HIDLockFPModule::~DevAPI_HIDLockFPModule() = default;

uint32_t DevAPI_HIDLockFPModule::getSupportedDevInfo(uint32_t* mask) {
    if (mask == nullptr) return ARGUMENTBAD;
    *mask = kDevInfoFirmwareVersion;
    return OK;
}

uint32_t DevAPI_HIDLockFPModule::getDeviceInfo(void* handle, const _cosDeviceContext* settings, uint32_t mask,
                                               _COSAPI_DevInfo* info) {
    if (m_baseAPI == nullptr) return BASEAPI_INVALID;
    if (!m_private) return API_PRIVATE_INVALID;
    if (info == nullptr) return ARGUMENTBAD;
    uint32_t supported = 0;
    uint32_t rc = getSupportedDevInfo(&supported);
    if (rc != OK) return rc;
    // One unsupported bit refuses the whole request before anything is sent, even when the version
    // bit is set too.
    if ((mask & ~supported) != 0) return NOT_SUPPORTED;
    // Past the test above, only mask 0 ends here: it succeeds with no command sent and info left
    // as it was.
    if ((mask & kDevInfoFirmwareVersion) == 0) return OK;

    CmdSet_UKey request;
    CmdSet_UKey reply;
    rc = request.compose(kCla, kInsVersion, 0x00, 0x00, uint64_t{0});
    if (rc != OK) return rc;
    rc = Send(m_baseAPI, handle, settings, request, reply);
    if (rc != OK) return rc;
    // The text field must have room for the longest version plus its NUL. A reply of 127 bytes
    // fills indexes 0 to 126 and puts the NUL at 127; a reply of 128 is refused before any byte is
    // copied.
    static_assert(kMaxVersionBytes < sizeof info->firmwareVersion);
    if (reply.m_inDataLen > kMaxVersionBytes) return RECEIVE_DATA_INVALID;
    // An empty reply skips the copy, since memcpy needs valid pointers even for zero bytes, and
    // the version becomes an empty string.
    if (reply.m_inDataLen > 0) std::memcpy(info->firmwareVersion, reply.m_inData, reply.m_inDataLen);
    info->firmwareVersion[reply.m_inDataLen] = '\0';
    return OK;
}

uint32_t DevAPI_HIDLockFPModule::clearCOS(void* handle, const _cosDeviceContext* settings) {
    return clearUserCOS(handle, settings);
}

uint32_t DevAPI_HIDLockFPModule::toLoader(void* handle, const _cosDeviceContext* settings, uintptr_t, uintptr_t,
                                          int tag) {
    // The tag is the only extra argument that counts; the two unnamed values are ignored.
    if (tag != COS_TARGET_FPMODULE) return ARGUMENTBAD;
    return fpModuleToLoader(handle, settings);
}

uint32_t DevAPI_HIDLockFPModule::fpModuleToLoader(void* handle, const _cosDeviceContext* settings) {
    if (m_baseAPI == nullptr) return BASEAPI_INVALID;
    // The caller's settings are const, so the time-out is changed in a local copy that lasts for
    // this one command.
    _cosDeviceContext copy;
    uint32_t rc = BaseAPIEx::init_cosctx(settings, &copy);
    if (rc != OK) return rc;
    // Flag and value are set together, and the 1000 ms take the place of any time-out the caller
    // gave.
    copy.timeoutValid = 1;
    copy.timeout = kToLoaderTimeoutMs;
    CmdSet_UKey request;
    CmdSet_UKey reply;
    rc = request.compose(kCla, kInsToLoader, 0x00, 0x00, kLoaderGuard, sizeof kLoaderGuard);
    if (rc != OK) return rc;
    return Send(m_baseAPI, handle, &copy, request, reply);
}

uint32_t DevAPI_HIDLockFPModule::clearUserCOS(void* handle, const _cosDeviceContext* settings) {
    if (m_baseAPI == nullptr) return BASEAPI_INVALID;
    _cosDeviceContext copy;
    uint32_t rc = BaseAPIEx::init_cosctx(settings, &copy);
    if (rc != OK) return rc;
    // Unlike the loader switch, clearing sets no time-out of its own in the copy and sends no
    // command data.
    CmdSet_UKey request;
    CmdSet_UKey reply;
    rc = request.compose(kCla, kInsClear, 0x00, 0x00, uint64_t{0});
    if (rc != OK) return rc;
    return Send(m_baseAPI, handle, &copy, request, reply);
}

uint32_t DevAPI_HIDLockFPModule::sendCommand(void* handle, const _cosDeviceContext* settings, const uint8_t* in,
                                             size_t inLength, uint8_t* out, size_t* outLength) {
    // A null in or outLength also gives BASEAPI_INVALID, not ARGUMENTBAD. A null out is not
    // refused at this point.
    if (m_baseAPI == nullptr || in == nullptr || outLength == nullptr) return BASEAPI_INVALID;
    return ModulePassThrough<CmdSet_UKeyBin, ProtocalParam_RW817>(m_baseAPI, handle, settings, in, inLength, out,
                                                                  outLength);
}

uint32_t DevAPI_HIDLockFPModule::sendCommandEx(void* handle, const _cosDeviceContext* settings,
                                               _COSAPI_CMDSET_TYPE type, const uint8_t* in, size_t inLength,
                                               uint8_t* out, size_t* outLength) {
    // These tests come before the type is looked at, so a null input with an unknown type gives
    // BASEAPI_INVALID, not NOT_SUPPORTED.
    if (m_baseAPI == nullptr || in == nullptr || outLength == nullptr) return BASEAPI_INVALID;
    if (type == kCmdSetModule) {
        return ModulePassThrough<CmdSet_SModuleBin, ProtocalParam_RW817>(m_baseAPI, handle, settings, in, inLength,
                                                                         out, outLength);
    }
    if (type == kCmdSetRaw) {
        return ModulePassThrough<CmdSet_BinStream, ProtocalParam_RW817>(m_baseAPI, handle, settings, in, inLength,
                                                                        out, outLength);
    }
    return NOT_SUPPORTED;
}
