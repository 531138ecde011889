// The exchange of the CCore block disk: it sends no bytes. The caller puts
// an operation number and its parameter record into the context, and the
// exchange hands that context to the transport, which reads or writes the
// disk (DeviceIo/SdBlockRecords.h).
#pragma once

#include <cstdint>

#include "APIs/BaseAPIEx/BaseAPIEx.h"
#include "Protocols/CmdProtocal_CCoreCryptStore.h"
#include "Protocols/ProtocalParam_CCoreCryptStore.h"

class BaseAPIEx_CCoreCryptStore : public BaseAPIEx {
public:
    BaseAPIEx_CCoreCryptStore();
    ~BaseAPIEx_CCoreCryptStore() override;

    // Every argument but the handle and the settings is ignored; the
    // transport's code comes back converted.
    uint32_t sendCommand(void* handle, const _cosDeviceContext* settings, const CmdCryptParam* crypt = nullptr,
                         const CmdControlParam* control = nullptr, ProtocalParam_CCoreCryptStore* param = nullptr,
                         const CmdSet* request = nullptr, CmdSet* reply = nullptr);
    // Always NOT_SUPPORTED.
    uint32_t sendOutput(void* handle, const _cosDeviceContext* settings, const CmdCryptParam* crypt,
                        const CmdControlParam* control, ProtocalParam_CCoreCryptStore* param, const CmdSet* request);
    uint32_t sendInput(void* handle, const _cosDeviceContext* settings, const CmdCryptParam* crypt,
                       const CmdControlParam* control, ProtocalParam_CCoreCryptStore* param, CmdSet* reply);
};
