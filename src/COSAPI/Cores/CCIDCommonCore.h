// The core of the common CCID reader (its card behind the CCID APDU exchange).
#pragma once

#include "CommonCore.h"

class CCIDCommonCore : public CommonCore {
public:
    explicit CCIDCommonCore(_COSAPI_COSTYPE cosType) : CommonCore(cosType) {}

    uint32_t getUserBaseAPI(BaseAPIEx** out) override;
    uint32_t getDevAPI(DevAPI** out) override;
    uint32_t getReaderAPI(ReaderAPI** out) override;
};
