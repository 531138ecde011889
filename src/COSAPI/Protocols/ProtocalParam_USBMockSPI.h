// The parameter record of the USB mock-SPI exchange: it carries nothing.
#pragma once

#include "Protocols/ProtocalParam.h"

class ProtocalParam_USBMockSPI : public ProtocalParam {
public:
    ProtocalParam_USBMockSPI() = default;
    ~ProtocalParam_USBMockSPI() override;
};
