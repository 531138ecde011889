// The core of the HID e-wallets (APDUs and raw commands in HID reports, with
// an RSA-certified AES session): device management only. The e-wallet
// family slot stays empty, as for every device kind.
#pragma once

#include "CommonCore.h"

class HIDEWalletCore : public CommonCore {
public:
    explicit HIDEWalletCore(_COSAPI_COSTYPE cosType) : CommonCore(cosType) {}

    uint32_t getUserBaseAPI(BaseAPIEx** out) override;
    uint32_t getDevAPI(DevAPI** out) override;
};
