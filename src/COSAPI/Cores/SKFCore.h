// The core of the HID SKF key of COS type 9: its exchange reads the trailing
// report as the factory's option byte says (0: never).
#pragma once

#include <cstdint>
#include <optional>

#include "CommonCore.h"

class SKFCore : public CommonCore {
public:
    explicit SKFCore(_COSAPI_COSTYPE cosType) : CommonCore(cosType) {}
    SKFCore(_COSAPI_COSTYPE cosType, uint32_t trailingRead)
        : CommonCore(cosType), m_trailingRead(static_cast<uint8_t>(trailingRead)) {}

    uint32_t getUserBaseAPI(BaseAPIEx** out) override;
    uint32_t getDevAPI(DevAPI** out) override;
    uint32_t getFPAPI(FPAPI** out) override;
    uint32_t getSKFAPI(SKFAPI** out) override;

private:
    // Empty: the exchange follows each command's own record.
    std::optional<uint8_t> m_trailingRead;
};
