// The exchange of the USB bridge that drives a fingerprint sensor's SPI
// lines: a command is written by one transport call and its answer read by
// another; the caller runs the two halves.
#pragma once

#include <cstdint>

#include "APIs/BaseAPIEx/BaseAPIEx.h"
#include "Protocols/CmdProtocal_USBMockSPI.h"
#include "Protocols/ProtocalParam_USBMockSPI.h"

class BaseAPIEx_USBMockSPI : public BaseAPIEx {
public:
    BaseAPIEx_USBMockSPI();
    ~BaseAPIEx_USBMockSPI() override;

    // Always NOT_SUPPORTED.
    uint32_t sendCommand(void* handle, const _cosDeviceContext* settings, const CmdCryptParam* crypt,
                         const CmdControlParam* control, ProtocalParam_USBMockSPI* param, const CmdSet* request,
                         CmdSet* reply);
    // The write of one command.
    uint32_t sendOutput(void* handle, const _cosDeviceContext* settings, const CmdCryptParam* crypt,
                        const CmdControlParam* control, ProtocalParam_USBMockSPI* param, const CmdSet* request);
    // The read of one answer.
    uint32_t sendInput(void* handle, const _cosDeviceContext* settings, const CmdCryptParam* crypt,
                       const CmdControlParam* control, ProtocalParam_USBMockSPI* param, CmdSet* reply);
};
