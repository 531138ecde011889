// The device core of the match-on-chip module without its fingerprint family.
#pragma once

#include <cstdint>

#include "CommonCore.h"

class WBFMOCFPModulePureCore : public CommonCore {
public:
    // No pause after commands.
    explicit WBFMOCFPModulePureCore(_COSAPI_COSTYPE cosType) : WBFMOCFPModulePureCore(cosType, 0) {}
    // sleepMs: the exchange pauses this long after each successful command.
    WBFMOCFPModulePureCore(_COSAPI_COSTYPE cosType, uint32_t sleepMs) : CommonCore(cosType), m_sleepMs(sleepMs) {}

    uint32_t getUserBaseAPI(BaseAPIEx** out) override;
    uint32_t getDevAPI(DevAPI** out) override;
    uint32_t getTestAPI(TestAPI** out) override;

    uint32_t sleepMs() const { return m_sleepMs; }

private:
    uint32_t m_sleepMs;
};
