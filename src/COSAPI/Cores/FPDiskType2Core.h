// The core of a fingerprint disk (COS type 29): the Dulk exchange with the
// SafeDisk-family key, the fingerprint disks' device management and PINs;
// the factory's flag says whether their blocks go under the channel key.
#pragma once

#include "CommonCore.h"

class FPDiskType2Core : public CommonCore {
public:
    FPDiskType2Core(_COSAPI_COSTYPE cosType, uint32_t useCryptParam = 1)
        : CommonCore(cosType), m_useCryptParam(useCryptParam != 0) {}

    uint32_t getUserBaseAPI(BaseAPIEx** out) override;
    uint32_t getDevAPI(DevAPI** out) override;
    uint32_t getAuthAPI(AuthAPI** out) override;

private:
    bool m_useCryptParam;
};
