// The core of the e-wallets' loaders behind HID reports.
#pragma once

#include "CommonCore.h"

class EWalletLoaderCore : public CommonCore {
public:
    explicit EWalletLoaderCore(_COSAPI_COSTYPE cosType) : CommonCore(cosType) {}

    uint32_t getUserBaseAPI(BaseAPIEx** out) override;
    uint32_t getDevAPI(DevAPI** out) override;
};
