// The core of the Safe2 disk (COS type 175): the SafeDisk exchange, the
// Safe disks' device management and the Safe2 disk's PINs and
// sectors.
#pragma once

#include "CommonCore.h"

class Safe2DiskCore : public CommonCore {
public:
    explicit Safe2DiskCore(_COSAPI_COSTYPE cosType) : CommonCore(cosType) {}

    uint32_t getUserBaseAPI(BaseAPIEx** out) override;
    uint32_t getDevAPI(DevAPI** out) override;
    uint32_t getAuthAPI(AuthAPI** out) override;
    uint32_t getDiskAPI(DiskAPI** out) override;
};
