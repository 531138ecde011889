// The core of the Bluetooth printer (COS type 69): the Bluetooth exchange and its
// families.
#pragma once

#include "CommonCore.h"

class BluetoothPrinterCore : public CommonCore {
public:
    explicit BluetoothPrinterCore(_COSAPI_COSTYPE cosType) : CommonCore(cosType) {}

    uint32_t getUserBaseAPI(BaseAPIEx** out) override;
    uint32_t getDevAPI(DevAPI** out) override;
    uint32_t getPrinterAPI(PrinterAPI** out) override;
};
