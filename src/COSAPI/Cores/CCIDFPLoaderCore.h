// The core of the fingerprint loader behind a CCID reader.
#pragma once

#include "CommonCore.h"

class CCIDFPLoaderCore : public CommonCore {
public:
    explicit CCIDFPLoaderCore(_COSAPI_COSTYPE cosType) : CommonCore(cosType) {}

    uint32_t getUserBaseAPI(BaseAPIEx** out) override;
    uint32_t getDevAPI(DevAPI** out) override;
};
