// The core of the Safe disks (COS types 19 and 50): the SafeDisk
// exchange, the Safe disks' device management and sectors.
#pragma once

#include "CommonCore.h"

class SafeDiskCore : public CommonCore {
public:
    explicit SafeDiskCore(_COSAPI_COSTYPE cosType) : CommonCore(cosType) {}

    uint32_t getUserBaseAPI(BaseAPIEx** out) override;
    uint32_t getDevAPI(DevAPI** out) override;
    uint32_t getDiskAPI(DiskAPI** out) override;
};
