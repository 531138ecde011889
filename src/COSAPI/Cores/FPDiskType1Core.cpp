#include "Cores/FPDiskType1Core.h"

#include "APIs/AuthAPI/disks/AuthAPI_FPDiskBase.h"
#include "APIs/BaseAPIEx/BaseAPIEx_DulkZQ.h"
#include "APIs/DevAPI/disks/DevAPI_FPDiskBase.h"
#include "COSFactory.h"

namespace {
const CoreRegistrar kRegistrar(CoreKind::FPDiskType1Core, COSFactory::makeCore<FPDiskType1Core>);
}  // namespace

uint32_t FPDiskType1Core::getUserBaseAPI(BaseAPIEx** out) { return makeExchange<BaseAPIEx_DulkZQ>(out); }

uint32_t FPDiskType1Core::getDevAPI(DevAPI** out) {
    return makeFamily<DevAPI_FPDiskType1, BaseAPIEx_DulkZQ>(out, m_useCryptParam);
}

uint32_t FPDiskType1Core::getAuthAPI(AuthAPI** out) {
    return makeFamily<AuthAPI_FPDiskType1, BaseAPIEx_DulkZQ>(out, m_useCryptParam);
}
