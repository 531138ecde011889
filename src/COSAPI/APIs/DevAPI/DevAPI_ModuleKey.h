// Device management of the HID module keys: state word, serial number and
// firmware version, each read by its own APDU. No raw command.
#pragma once

#include "APIs/DevAPI/DevAPI_HIDKeyBase.h"

class CmdSet_UKeyEx;

class DevAPI_ModuleKey : public DevAPI_HIDKeyBase {
public:
    static constexpr size_t kStateWordBytes = 4;
    static constexpr size_t kSerialMaxBytes = 32;
    static constexpr size_t kSerialStoredBytes = 8;
    static constexpr size_t kVersionMaxBytes = 127;

    explicit DevAPI_ModuleKey(BaseAPIEx_HIDKey* baseAPI);

    uint32_t getDeviceInfo(void* handle, const _cosDeviceContext* settings, uint32_t mask,
                           _COSAPI_DevInfo* info) override;

private:
    // One APDU with Le 0; the reply data in reply.
    uint32_t ask(void* handle, const _cosDeviceContext* settings, uint8_t cla, uint8_t ins, CmdSet_UKeyEx& reply);
};
