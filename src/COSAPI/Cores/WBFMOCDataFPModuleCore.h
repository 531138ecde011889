// The core of the vendor-class match-on-chip modules that keep a template
// identifier per slot (the fingerprint service's modules).
#pragma once

#include "CommonCore.h"

class WBFMOCDataFPModuleCore : public CommonCore {
public:
    explicit WBFMOCDataFPModuleCore(_COSAPI_COSTYPE cosType) : WBFMOCDataFPModuleCore(cosType, 0) {}
    // sleepMs: the exchange's pause after each successful command.
    WBFMOCDataFPModuleCore(_COSAPI_COSTYPE cosType, unsigned long sleepMs) : CommonCore(cosType), m_sleepMs(sleepMs) {}

    uint32_t getUserBaseAPI(BaseAPIEx** out) override;
    uint32_t getFPAPI(FPAPI** out) override;
    uint32_t getDevAPI(DevAPI** out) override;
    uint32_t getTestAPI(TestAPI** out) override;

private:
    unsigned long m_sleepMs;
};
