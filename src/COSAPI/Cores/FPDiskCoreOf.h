// What the four fingerprint-disk cores share: the Dulk exchange with the
// SafeDisk-family key, their device management, PINs, disk and fingerprint families; the
// factory's flag says whether their blocks go under the channel key.
#pragma once

#include "APIs/AuthAPI/disks/AuthAPI_FPDiskBase.h"
#include "APIs/BaseAPIEx/BaseAPIEx_DulkZQ.h"
#include "APIs/DevAPI/disks/DevAPI_FPDiskBase.h"
#include "APIs/DiskAPI/disks/DiskAPI_FPDiskBase.h"
#include "APIs/FPAPI/disks/FPAPI_FPDiskBase.h"
#include "CommonCore.h"

template <class Dev, class Auth, class Disk, class FP>
class FPDiskCoreOf : public CommonCore {
public:
    FPDiskCoreOf(_COSAPI_COSTYPE cosType, uint32_t useCryptParam = 1)
        : CommonCore(cosType), m_useCryptParam(useCryptParam != 0) {}

    uint32_t getUserBaseAPI(BaseAPIEx** out) override { return makeExchange<BaseAPIEx_DulkZQ>(out); }
    uint32_t getDevAPI(DevAPI** out) override { return makeFamily<Dev, BaseAPIEx_DulkZQ>(out, m_useCryptParam); }
    uint32_t getAuthAPI(AuthAPI** out) override { return makeFamily<Auth, BaseAPIEx_DulkZQ>(out, m_useCryptParam); }
    uint32_t getDiskAPI(DiskAPI** out) override { return makeFamily<Disk, BaseAPIEx_DulkZQ>(out, m_useCryptParam); }
    uint32_t getFPAPI(FPAPI** out) override { return makeFamily<FP, BaseAPIEx_DulkZQ>(out, m_useCryptParam); }

private:
    bool m_useCryptParam;
};
