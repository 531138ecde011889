// The exchange of the Bluetooth keyboard and printer: one write-then-read
// transport call per command. The Bluetooth transport refuses every call,
// so every command ends with NOT_SUPPORTED once its request is framed.
#pragma once

#include <cstdint>

#include "APIs/BaseAPIEx/BaseAPIEx.h"
#include "Protocols/CmdProtocal_Bluetooth.h"
#include "Protocols/ProtocalParam_Bluetooth.h"

class BaseAPIEx_Bluetooth : public BaseAPIEx {
public:
    BaseAPIEx_Bluetooth();
    ~BaseAPIEx_Bluetooth() override;

    uint32_t sendCommand(void* handle, const _cosDeviceContext* settings, const CmdCryptParam* crypt,
                         const CmdControlParam* control, ProtocalParam_Bluetooth* param, const CmdSet* request,
                         CmdSet* reply);
    // Always NOT_SUPPORTED.
    uint32_t sendOutput(void* handle, const _cosDeviceContext* settings, const CmdCryptParam* crypt,
                        const CmdControlParam* control, ProtocalParam_Bluetooth* param, const CmdSet* request);
    uint32_t sendInput(void* handle, const _cosDeviceContext* settings, const CmdCryptParam* crypt,
                       const CmdControlParam* control, ProtocalParam_Bluetooth* param, CmdSet* reply);
};
