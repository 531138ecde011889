#include "Cores/FPDiskType2Core.h"

#include "APIs/AuthAPI/disks/AuthAPI_FPDiskBase.h"
#include "APIs/BaseAPIEx/BaseAPIEx_DulkZQ.h"
#include "APIs/DevAPI/disks/DevAPI_FPDiskBase.h"
#include "COSFactory.h"

namespace {
const CoreRegistrar kRegistrar(CoreKind::FPDiskType2Core, COSFactory::makeCore<FPDiskType2Core>);
}  // namespace

uint32_t FPDiskType2Core::getUserBaseAPI(BaseAPIEx** out) { return makeExchange<BaseAPIEx_DulkZQ>(out); }

uint32_t FPDiskType2Core::getDevAPI(DevAPI** out) {
    return makeFamily<DevAPI_FPDiskType2, BaseAPIEx_DulkZQ>(out, m_useCryptParam);
}

uint32_t FPDiskType2Core::getAuthAPI(AuthAPI** out) {
    return makeFamily<AuthAPI_FPDiskType2, BaseAPIEx_DulkZQ>(out, m_useCryptParam);
}
