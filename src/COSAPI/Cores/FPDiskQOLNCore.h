// The core of the QOLN fingerprint disk (COS type 17): the Dulk exchange with the SafeDisk-family key,
// the QOLN disks' device management, PINs, disk and fingerprint families.
#pragma once

#include "CommonCore.h"

class FPDiskQOLNCore : public CommonCore {
public:
    explicit FPDiskQOLNCore(_COSAPI_COSTYPE cosType) : CommonCore(cosType) {}

    uint32_t getUserBaseAPI(BaseAPIEx** out) override;
    uint32_t getDevAPI(DevAPI** out) override;
    uint32_t getAuthAPI(AuthAPI** out) override;
    uint32_t getDiskAPI(DiskAPI** out) override;
    uint32_t getFPAPI(FPAPI** out) override;
};
