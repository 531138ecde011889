// The transport-only core of the fingerprint module behind a USB
// mass-storage interface (COS type 46): the module's disk exchange and its
// raw-command device management.
#pragma once

#include "CommonCore.h"

class MassFenuxH407PureCore : public CommonCore {
public:
    explicit MassFenuxH407PureCore(_COSAPI_COSTYPE cosType) : CommonCore(cosType) {}

    uint32_t getUserBaseAPI(BaseAPIEx** out) override;
    uint32_t getDevAPI(DevAPI** out) override;
};
