// The exchange of the CCore TF card: one transport call per command, the
// APDU or bytes going out unframed and the card's whole answer (data, then
// SW1 SW2) coming back. The caller maps the status word.
#pragma once

#include <cstdint>

#include "APIs/BaseAPIEx/BaseAPIEx.h"
#include "Protocols/CmdProtocal_CCore.h"
#include "Protocols/ProtocalParam_CCore.h"

class BaseAPIEx_CCore : public BaseAPIEx {
public:
    BaseAPIEx_CCore();
    ~BaseAPIEx_CCore() override;

    // The context's mode and operation stay as the caller set them. Crypt
    // and control parameters are not used.
    uint32_t sendCommand(void* handle, const _cosDeviceContext* settings, const CmdCryptParam* crypt,
                         const CmdControlParam* control, ProtocalParam_CCore* param, const CmdSet* request,
                         CmdSet* reply);
    // Always NOT_SUPPORTED.
    uint32_t sendOutput(void* handle, const _cosDeviceContext* settings, const CmdCryptParam* crypt,
                        const CmdControlParam* control, ProtocalParam_CCore* param, const CmdSet* request);
    uint32_t sendInput(void* handle, const _cosDeviceContext* settings, const CmdCryptParam* crypt,
                       const CmdControlParam* control, ProtocalParam_CCore* param, CmdSet* reply);
};
