// The core of the match-on-host module on a serial line.
#pragma once

#include <cstdint>

#include "CommonCore.h"

class SerialMOHFPModuleCore : public CommonCore {
public:
    explicit SerialMOHFPModuleCore(_COSAPI_COSTYPE cosType) : SerialMOHFPModuleCore(cosType, 0) {}
    // option: the module option byte handed to the fingerprint family.
    SerialMOHFPModuleCore(_COSAPI_COSTYPE cosType, uint8_t option) : CommonCore(cosType), m_option(option) {}

    uint32_t getUserBaseAPI(BaseAPIEx** out) override;
    uint32_t getFPAPI(FPAPI** out) override;
    uint32_t getDevAPI(DevAPI** out) override;
    uint32_t getTestAPI(TestAPI** out) override;

    uint8_t option() const { return m_option; }

private:
    uint8_t m_option;
};
