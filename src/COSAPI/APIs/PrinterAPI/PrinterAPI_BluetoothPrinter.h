// The printer family of the Bluetooth printer (COS type 69): the
// configuration string goes out as module command 0x50 followed by its
// bytes; the reply's status byte is the result. Reading the configuration
// back is not offered.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "APIs/BaseAPIEx/BaseAPIEx_Bluetooth.h"
#include "APIs/PrinterAPI/PrinterAPI.h"

class PrinterAPI_BluetoothPrinter : public PrinterAPI {
public:
    static constexpr uint8_t kCmdSetConfig = 0x50;

    explicit PrinterAPI_BluetoothPrinter(BaseAPIEx_Bluetooth* baseAPI);
    ~PrinterAPI_BluetoothPrinter() override;

    // A null or empty string: ARGUMENTBAD, nothing sent.
    uint32_t setPrinterConfig(void* handle, const _cosDeviceContext* settings, const char* config) override;

private:
    BaseAPIEx_Bluetooth* m_baseAPI;  // not owned
    std::unique_ptr<uint8_t> m_private;
};
