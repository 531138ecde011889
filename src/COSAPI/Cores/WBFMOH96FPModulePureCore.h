// The device core of the MOH96 module without its fingerprint family.
#pragma once

#include <cstdint>

#include "CommonCore.h"

class WBFMOH96FPModulePureCore : public CommonCore {
public:
    // No pause after commands.
    explicit WBFMOH96FPModulePureCore(_COSAPI_COSTYPE cosType) : WBFMOH96FPModulePureCore(cosType, 0) {}
    // sleepMs: the exchange pauses this long after each successful command.
    WBFMOH96FPModulePureCore(_COSAPI_COSTYPE cosType, uint32_t sleepMs) : CommonCore(cosType), m_sleepMs(sleepMs) {}

    uint32_t getUserBaseAPI(BaseAPIEx** out) override;
    uint32_t getDevAPI(DevAPI** out) override;
    uint32_t getTestAPI(TestAPI** out) override;

    uint32_t sleepMs() const { return m_sleepMs; }

private:
    uint32_t m_sleepMs;
};
