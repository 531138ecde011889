// The core of a fingerprint disk running its test firmware (COS type 26):
// the Dulk exchange with the SafeDisk-family key and the test firmware's
// device management.
#pragma once

#include "CommonCore.h"

class FPDiskTestCOSCore : public CommonCore {
public:
    explicit FPDiskTestCOSCore(_COSAPI_COSTYPE cosType) : CommonCore(cosType) {}

    uint32_t getUserBaseAPI(BaseAPIEx** out) override;
    uint32_t getDevAPI(DevAPI** out) override;
};
