// Device management of the Bluetooth keyboard (COS type 42): the raw command
// over the Bluetooth exchange; no device information.
#pragma once

#include "APIs/BaseAPIEx/BaseAPIEx_Bluetooth.h"
#include "APIs/DevAPI/passthrough/DevAPI_PassThroughDevice.h"

class DevAPI_BluetoothKeyboard : public DevAPI_PassThroughDevice<BaseAPIEx_Bluetooth> {
public:
    explicit DevAPI_BluetoothKeyboard(BaseAPIEx_Bluetooth* baseAPI) : DevAPI_PassThroughDevice(baseAPI, false, PassThroughInfo::NotSupported) {}

    uint32_t sendCommand(void* handle, const _cosDeviceContext* settings, const uint8_t* in, size_t inLength,
                         uint8_t* out, size_t* outLength) override;
};
