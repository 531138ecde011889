// The core of the 6375 key (COS type 188): the 6375Dramek exchange and its
// families.
#pragma once

#include "CommonCore.h"

class Dramek6375Core : public CommonCore {
public:
    explicit Dramek6375Core(_COSAPI_COSTYPE cosType) : CommonCore(cosType) {}

    uint32_t getUserBaseAPI(BaseAPIEx** out) override;
    uint32_t getDevAPI(DevAPI** out) override;
    uint32_t getSKFAPI(SKFAPI** out) override;
    uint32_t getTestAPI(TestAPI** out) override;
};
