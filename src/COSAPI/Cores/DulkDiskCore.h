// The core of the Dulk-line disks (COS types 13 to 15): the Dulk exchange,
// the Dulk disks' device management, PINs, disk and fingerprint families.
#pragma once

#include "CommonCore.h"

class DulkDiskCore : public CommonCore {
public:
    explicit DulkDiskCore(_COSAPI_COSTYPE cosType) : CommonCore(cosType) {}

    uint32_t getUserBaseAPI(BaseAPIEx** out) override;
    uint32_t getDevAPI(DevAPI** out) override;
    uint32_t getAuthAPI(AuthAPI** out) override;
    uint32_t getDiskAPI(DiskAPI** out) override;
    uint32_t getFPAPI(FPAPI** out) override;
};
