#include "Cores/FPDiskType3Core.h"

#include "APIs/AuthAPI/disks/AuthAPI_FPDiskBase.h"
#include "APIs/BaseAPIEx/BaseAPIEx_DulkZQ.h"
#include "APIs/DevAPI/disks/DevAPI_FPDiskBase.h"
#include "COSFactory.h"

namespace {
const CoreRegistrar kRegistrar(CoreKind::FPDiskType3Core, COSFactory::makeCore<FPDiskType3Core>);
}  // namespace

uint32_t FPDiskType3Core::getUserBaseAPI(BaseAPIEx** out) { return makeExchange<BaseAPIEx_DulkZQ>(out); }

uint32_t FPDiskType3Core::getDevAPI(DevAPI** out) {
    return makeFamily<DevAPI_FPDiskType3, BaseAPIEx_DulkZQ>(out, m_useCryptParam);
}

uint32_t FPDiskType3Core::getAuthAPI(AuthAPI** out) {
    return makeFamily<AuthAPI_FPDiskType3, BaseAPIEx_DulkZQ>(out, m_useCryptParam);
}
