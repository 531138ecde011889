// The core of the tax disk (COS type 59): the Dulk exchange with the SafeDisk-family key,
// the QOLN disks' device management, PINs, disk and fingerprint families,
// and the tax disk's security commands.
#pragma once

#include "CommonCore.h"

class TaxDiskCore : public CommonCore {
public:
    explicit TaxDiskCore(_COSAPI_COSTYPE cosType) : CommonCore(cosType) {}

    uint32_t getUserBaseAPI(BaseAPIEx** out) override;
    uint32_t getDevAPI(DevAPI** out) override;
    uint32_t getAuthAPI(AuthAPI** out) override;
    uint32_t getDiskAPI(DiskAPI** out) override;
    uint32_t getFPAPI(FPAPI** out) override;
    uint32_t getTaxAPI(TaxAPI** out) override;
};
