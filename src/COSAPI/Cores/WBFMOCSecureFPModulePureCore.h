// The device core of the secure module without its fingerprint family; no COS type selects it.
#pragma once

#include <cstdint>

#include "CommonCore.h"

class WBFMOCSecureFPModulePureCore : public CommonCore {
public:
    // No pause after commands.
    explicit WBFMOCSecureFPModulePureCore(_COSAPI_COSTYPE cosType) : WBFMOCSecureFPModulePureCore(cosType, 0) {}
    // sleepMs: the exchange pauses this long after each successful command.
    WBFMOCSecureFPModulePureCore(_COSAPI_COSTYPE cosType, uint32_t sleepMs) : CommonCore(cosType), m_sleepMs(sleepMs) {}

    uint32_t getUserBaseAPI(BaseAPIEx** out) override;
    uint32_t getDevAPI(DevAPI** out) override;
    uint32_t getTestAPI(TestAPI** out) override;

    uint32_t sleepMs() const { return m_sleepMs; }

private:
    uint32_t m_sleepMs;
};
