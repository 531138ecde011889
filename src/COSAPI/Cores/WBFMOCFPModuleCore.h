// The core of the vendor-class match-on-chip modules.
#pragma once

#include "CommonCore.h"

class WBFMOCFPModuleCore : public CommonCore {
public:
    explicit WBFMOCFPModuleCore(_COSAPI_COSTYPE cosType) : WBFMOCFPModuleCore(cosType, 0) {}
    // sleepMs: the exchange's pause after each successful command.
    WBFMOCFPModuleCore(_COSAPI_COSTYPE cosType, unsigned long sleepMs) : CommonCore(cosType), m_sleepMs(sleepMs) {}

    uint32_t getUserBaseAPI(BaseAPIEx** out) override;
    uint32_t getFPAPI(FPAPI** out) override;
    uint32_t getDevAPI(DevAPI** out) override;
    uint32_t getTestAPI(TestAPI** out) override;

private:
    unsigned long m_sleepMs;
};
