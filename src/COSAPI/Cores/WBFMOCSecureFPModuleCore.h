// The core of the vendor-class match-on-chip module with a secure
// connection.
#pragma once

#include "CommonCore.h"

class WBFMOCSecureFPModuleCore : public CommonCore {
public:
    explicit WBFMOCSecureFPModuleCore(_COSAPI_COSTYPE cosType) : WBFMOCSecureFPModuleCore(cosType, 0) {}
    // sleepMs: the exchange's pause after each successful command.
    WBFMOCSecureFPModuleCore(_COSAPI_COSTYPE cosType, unsigned long sleepMs)
        : CommonCore(cosType), m_sleepMs(sleepMs) {}

    uint32_t getUserBaseAPI(BaseAPIEx** out) override;
    uint32_t getFPAPI(FPAPI** out) override;
    uint32_t getDevAPI(DevAPI** out) override;
    uint32_t getTestAPI(TestAPI** out) override;

private:
    unsigned long m_sleepMs;
};
