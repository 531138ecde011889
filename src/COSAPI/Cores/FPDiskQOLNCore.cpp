/*
 * Registers the QOLN disk's core and creates its four family objects over one DulkZQ exchange.
 */
#include "Cores/FPDiskQOLNCore.h"

#include "APIs/AuthAPI/disks/AuthAPI_FPDiskQOLN.h"
#include "APIs/BaseAPIEx/BaseAPIEx_DulkZQ.h"
#include "APIs/DevAPI/disks/DevAPI_FPDiskQOLN.h"
#include "APIs/DiskAPI/disks/DiskAPI_FPDiskQOLN.h"
#include "APIs/FPAPI/disks/FPAPI_FPDiskQOLN.h"
#include "COSFactory.h"

namespace {
const CoreRegistrar kRegistrar(CoreKind::FPDiskQOLNCore, COSFactory::makeCore<FPDiskQOLNCore>);
}  // namespace

uint32_t FPDiskQOLNCore::getUserBaseAPI(BaseAPIEx** out) { return makeExchange<BaseAPIEx_DulkZQ>(out); }

// Unlike the FPDiskCoreOf getters, the ones here pass no channel-key flag: these classes are
// constructed from the exchange alone.
uint32_t FPDiskQOLNCore::getDevAPI(DevAPI** out) { return makeFamily<DevAPI_FPDiskQOLN, BaseAPIEx_DulkZQ>(out); }

uint32_t FPDiskQOLNCore::getAuthAPI(AuthAPI** out) { return makeFamily<AuthAPI_FPDiskQOLN, BaseAPIEx_DulkZQ>(out); }

uint32_t FPDiskQOLNCore::getDiskAPI(DiskAPI** out) { return makeFamily<DiskAPI_FPDiskQOLN, BaseAPIEx_DulkZQ>(out); }

// The exchange pointer is shared, not owned by this getter's result alone, since all four families
// receive it.
uint32_t FPDiskQOLNCore::getFPAPI(FPAPI** out) { return makeFamily<FPAPI_FPDiskQOLN, BaseAPIEx_DulkZQ>(out); }
