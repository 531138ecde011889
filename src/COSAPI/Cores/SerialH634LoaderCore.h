// The core of the H634 module's loader on a serial line.
#pragma once

#include "CommonCore.h"

class SerialH634LoaderCore : public CommonCore {
public:
    explicit SerialH634LoaderCore(_COSAPI_COSTYPE cosType) : CommonCore(cosType) {}

    uint32_t getUserBaseAPI(BaseAPIEx** out) override;
    uint32_t getDevAPI(DevAPI** out) override;
};
