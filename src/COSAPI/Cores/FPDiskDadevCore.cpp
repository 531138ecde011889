#include "Cores/FPDiskDadevCore.h"

#include "APIs/AuthAPI/disks/AuthAPI_FPDiskBase.h"
#include "APIs/BaseAPIEx/BaseAPIEx_DulkZQ.h"
#include "APIs/DevAPI/disks/DevAPI_FPDiskBase.h"
#include "COSFactory.h"

namespace {
const CoreRegistrar kRegistrar(CoreKind::FPDiskDadevCore, COSFactory::makeCore<FPDiskDadevCore>);
}  // namespace

uint32_t FPDiskDadevCore::getUserBaseAPI(BaseAPIEx** out) { return makeExchange<BaseAPIEx_DulkZQ>(out); }

uint32_t FPDiskDadevCore::getDevAPI(DevAPI** out) {
    return makeFamily<DevAPI_FPDiskBase, BaseAPIEx_DulkZQ>(out, m_useCryptParam);
}

uint32_t FPDiskDadevCore::getAuthAPI(AuthAPI** out) {
    return makeFamily<AuthAPI_FPDiskBase, BaseAPIEx_DulkZQ>(out, m_useCryptParam);
}
