// The core of the CCore block disk (COS type 44): the CCoreCryptStore exchange and its
// families.
#pragma once

#include "CommonCore.h"

class CCoreBlockDiskCore : public CommonCore {
public:
    explicit CCoreBlockDiskCore(_COSAPI_COSTYPE cosType) : CommonCore(cosType) {}

    uint32_t getUserBaseAPI(BaseAPIEx** out) override;
    uint32_t getDevAPI(DevAPI** out) override;
    uint32_t getDiskAPI(DiskAPI** out) override;
};
