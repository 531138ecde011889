/*
 * Manages a fingerprint module over a serial exchange. Loader switch, clearing and speed change
 * each pair a LockCommand constant with its data and go through Run, which writes one package,
 * reads the acknowledge and turns its code into the result. Raw commands bypass Run and reach the
 * exchange through ModulePassThrough, sendCommand being sendCommandEx with the module type fixed.
 * No method keeps state between calls; the exchange is borrowed and has to outlive this object.
 */
#include "APIs/DevAPI/locks/DevAPI_SerialLockFPModule.h"

#include "APIs/BaseAPIEx/BaseAPIEx_SerialLockFPModule.h"
#include "APIs/DevAPI/ModulePassThrough.h"
#include "Protocols/CmdSet_BinStream.h"
#include "Protocols/CmdSet_LockModule.h"
#include "Protocols/CmdSet_LockModuleBin.h"
#include "Protocols/RecvParser_LockModule.h"

namespace {

// A management command of the module: its code and the time-out its
// acknowledge is read with (0: the caller's settings unchanged).
struct LockCommand {
    uint8_t code;
    uint64_t timeoutMs;
};

// Both time-outs are in milliseconds and replace the caller's value for that one command.
constexpr LockCommand kToLoader{0xFE, 1000};
constexpr LockCommand kClear{0x1A, 0};
constexpr LockCommand kSpeed{0x0E, 800};

constexpr uint8_t kBroadcastAddress[CmdSet_LockModule::kAddressBytes] = {0xFF, 0xFF, 0xFF, 0xFF};
// The loader switch names the four letters the module waits for.
constexpr uint8_t kLoaderGuard[] = {'T', 'R', 'V', 'X'};
constexpr uint8_t kClearData[] = {0x01};
constexpr uint8_t kSpeedTag = 0x04;

// One command package written and its acknowledge read, with no pause
// between; the acknowledge code is the result.
uint32_t Run(BaseAPIEx_SerialLockFPModule* exchange, void* handle, const _cosDeviceContext* settings,
             const LockCommand& command, const uint8_t* data, size_t length) {
    // Tested before anything else because m_activeCryptParam is read through this pointer below;
    // fpModuleToLoader and clearUserCOS rely on this test and make none themselves.
    if (exchange == nullptr) return BASEAPI_INVALID;
    _cosDeviceContext copy;
    uint32_t rc = BaseAPIEx::init_cosctx(settings, &copy);
    if (rc != OK) return rc;
    // kClear has 0 here and so leaves the copy as init_cosctx filled it; the other two commands
    // set flag and value together.
    if (command.timeoutMs != 0) {
        copy.timeoutValid = 1;
        copy.timeout = command.timeoutMs;
    }
    CmdSet_LockModule request;
    CmdSet_LockModule reply;
    rc = request.compose_package(CmdSet_LockModule::PACKAGE_COMMAND, kBroadcastAddress, command.code, data, length);
    if (rc != OK) return rc;
    // A failure of the exchange itself returns first, so reply.m_code is read only after a
    // successful receive.
    rc = exchange->sendThenReceive(handle, &copy, exchange->m_activeCryptParam, nullptr, &request, &reply);
    if (rc != OK) return rc;
    // A successful exchange only means that an acknowledge arrived; whether the module accepted
    // the command is in its code, which is mapped to a COS status here.
    return RecvParser_LockModule::receiveData2COSRet(reply.m_code);
}

}  // namespace

DevAPI_SerialLockFPModule::DevAPI_SerialLockFPModule(BaseAPIEx_SerialLockFPModule* baseAPI) : m_baseAPI(baseAPI) {}

DevAPI_SerialLockFPModule::~DevAPI_SerialLockFPModule() = default;

uint32_t DevAPI_SerialLockFPModule::getSupportedDevInfo(uint32_t* mask) {
    if (mask == nullptr) return ARGUMENTBAD;
    *mask = 0;
    return OK;
}

uint32_t DevAPI_SerialLockFPModule::getDeviceInfo(void*, const _cosDeviceContext*, uint32_t, _COSAPI_DevInfo*) {
    return NOT_SUPPORTED;
}

uint32_t DevAPI_SerialLockFPModule::initdevice(void*, const _cosDeviceContext*, const uint8_t* deviceName,
                                               size_t length) {
    if (m_baseAPI == nullptr) return BASEAPI_INVALID;
    return m_baseAPI->initCommunicateMutex(deviceName, length);
}

uint32_t DevAPI_SerialLockFPModule::clearCOS(void* handle, const _cosDeviceContext* settings) {
    return clearUserCOS(handle, settings);
}

uint32_t DevAPI_SerialLockFPModule::toLoader(void* handle, const _cosDeviceContext* settings, uintptr_t, uintptr_t,
                                             int tag) {
    // Any other target is refused before a package is built; the two unnamed values are ignored.
    if (tag != COS_TARGET_FPMODULE) return ARGUMENTBAD;
    return fpModuleToLoader(handle, settings);
}

uint32_t DevAPI_SerialLockFPModule::fpModuleToLoader(void* handle, const _cosDeviceContext* settings) {
    return Run(m_baseAPI, handle, settings, kToLoader, kLoaderGuard, sizeof kLoaderGuard);
}

uint32_t DevAPI_SerialLockFPModule::clearUserCOS(void* handle, const _cosDeviceContext* settings) {
    return Run(m_baseAPI, handle, settings, kClear, kClearData, sizeof kClearData);
}

uint32_t DevAPI_SerialLockFPModule::switchSerialParameter(void* handle, const _cosDeviceContext* settings,
                                                          uint32_t baudRate, uint8_t, uint8_t, uint8_t, uint8_t) {
    // Run tests the exchange again, but testing it here first makes a missing exchange win over a
    // bad baud rate in the result.
    if (m_baseAPI == nullptr) return BASEAPI_INVALID;
    // Both bounds are inclusive. They keep the quotient below between 1 and 12, so the cast to one
    // byte loses nothing.
    if (baudRate < kMinBaudRate || baudRate > kMaxBaudRate) return ARGUMENTBAD;
    // The tag comes first, then the speed in steps: 9600 gives 04 01, 57600 gives 04 06 and 115200
    // gives 04 0C.
    const uint8_t data[] = {kSpeedTag, static_cast<uint8_t>(baudRate / kBaudStep)};
    return Run(m_baseAPI, handle, settings, kSpeed, data, sizeof data);
}

uint32_t DevAPI_SerialLockFPModule::sendCommand(void* handle, const _cosDeviceContext* settings, const uint8_t* in,
                                                size_t inLength, uint8_t* out, size_t* outLength) {
    // The argument tests are left to sendCommandEx, so both entry points refuse the same input
    // with the same status.
    return sendCommandEx(handle, settings, kCmdSetModule, in, inLength, out, outLength);
}

uint32_t DevAPI_SerialLockFPModule::sendCommandEx(void* handle, const _cosDeviceContext* settings,
                                                  _COSAPI_CMDSET_TYPE type, const uint8_t* in, size_t inLength,
                                                  uint8_t* out, size_t* outLength) {
    // A null in or outLength shares the status of a missing exchange, and this test precedes the
    // type, so NOT_SUPPORTED is seen only with these pointers set.
    if (m_baseAPI == nullptr || in == nullptr || outLength == nullptr) return BASEAPI_INVALID;
    if (type == kCmdSetModule) {
        // The two branches differ only in the command set that wraps the caller's bytes; the
        // protocol parameter is the same.
        return ModulePassThrough<CmdSet_LockModuleBin, ProtocalParam_SerialLockFPModule>(
            m_baseAPI, handle, settings, in, inLength, out, outLength);
    }
    if (type == kCmdSetRaw) {
        return ModulePassThrough<CmdSet_BinStream, ProtocalParam_SerialLockFPModule>(m_baseAPI, handle, settings,
                                                                                      in, inLength, out, outLength);
    }
    return NOT_SUPPORTED;
}
