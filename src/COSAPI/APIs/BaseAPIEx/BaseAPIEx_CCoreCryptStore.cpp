/*
 * Runs a command as a bare transport call: the settings become a device context, no bytes go with
 * it, and the converted return code is the whole result, leaving the reply as it was.
 */
#include "APIs/BaseAPIEx/BaseAPIEx_CCoreCryptStore.h"

#include <new>

#include "DeviceIo/DeviceIo.h"

BaseAPIEx_CCoreCryptStore::BaseAPIEx_CCoreCryptStore() {
    // sendCommand does not use this object, so a failed allocation here does not stop a command.
    m_protocal.reset(new (std::nothrow) CmdProtocal_CCoreCryptStore);
}

BaseAPIEx_CCoreCryptStore::~BaseAPIEx_CCoreCryptStore() = default;

uint32_t BaseAPIEx_CCoreCryptStore::sendCommand(void* handle, const _cosDeviceContext* settings, const CmdCryptParam*,
                                                const CmdControlParam*, ProtocalParam_CCoreCryptStore*,
                                                const CmdSet*, CmdSet*) {
    _deviceContext ctx;
    // Null settings give an all-zero context rather than an error; otherwise the caller's mode is
    // kept, as no phase is applied.
    const uint32_t rc = init_devctx(settings, &ctx);
    if (rc != OK) return rc;
    const uint32_t transport =
        DeviceIo_SendCmd_Ex(static_cast<DeviceIoHandle*>(handle), &ctx, nullptr, 0, nullptr, nullptr);
    return transport == 0 ? OK : COSCommon_DeviceIoRetConvert(transport);
}

uint32_t BaseAPIEx_CCoreCryptStore::sendOutput(void*, const _cosDeviceContext*, const CmdCryptParam*,
                                               const CmdControlParam*, ProtocalParam_CCoreCryptStore*,
                                               const CmdSet*) {
    return NOT_SUPPORTED;
}

uint32_t BaseAPIEx_CCoreCryptStore::sendInput(void*, const _cosDeviceContext*, const CmdCryptParam*,
                                              const CmdControlParam*, ProtocalParam_CCoreCryptStore*, CmdSet*) {
    return NOT_SUPPORTED;
}
