// The device core of the loader of the USB fingerprint modules, the target of their firmware update.
#pragma once

#include <cstdint>

#include "CommonCore.h"

class WBFFPLoader2Core : public CommonCore {
public:
    // No pause after commands.
    explicit WBFFPLoader2Core(_COSAPI_COSTYPE cosType) : WBFFPLoader2Core(cosType, 0) {}
    // sleepMs: the exchange pauses this long after each successful command.
    WBFFPLoader2Core(_COSAPI_COSTYPE cosType, uint32_t sleepMs) : CommonCore(cosType), m_sleepMs(sleepMs) {}

    uint32_t getUserBaseAPI(BaseAPIEx** out) override;
    uint32_t getDevAPI(DevAPI** out) override;

    uint32_t sleepMs() const { return m_sleepMs; }

private:
    uint32_t m_sleepMs;
};
