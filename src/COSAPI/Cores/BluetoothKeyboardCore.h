// The core of the Bluetooth keyboard (COS type 42): the Bluetooth exchange and its
// families.
#pragma once

#include "CommonCore.h"

class BluetoothKeyboardCore : public CommonCore {
public:
    explicit BluetoothKeyboardCore(_COSAPI_COSTYPE cosType) : CommonCore(cosType) {}

    uint32_t getUserBaseAPI(BaseAPIEx** out) override;
    uint32_t getDevAPI(DevAPI** out) override;
};
