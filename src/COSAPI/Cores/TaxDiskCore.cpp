/*
 * Builds the tax disk mostly from the QOLN disk families for device management, PINs, sectors and
 * fingerprints, adds one tax family, and runs them all over BaseAPIEx_DulkZQ.
 */
#include "Cores/TaxDiskCore.h"

#include "APIs/AuthAPI/disks/AuthAPI_FPDiskQOLN.h"
#include "APIs/BaseAPIEx/BaseAPIEx_DulkZQ.h"
#include "APIs/DevAPI/disks/DevAPI_FPDiskQOLN.h"
#include "APIs/DiskAPI/disks/DiskAPI_FPDiskQOLN.h"
#include "APIs/FPAPI/disks/FPAPI_FPDiskQOLN.h"
#include "APIs/TaxAPI/TaxAPI_TaxDisk.h"
#include "COSFactory.h"

namespace {
const CoreRegistrar kRegistrar(CoreKind::TaxDiskCore, COSFactory::makeCore<TaxDiskCore>);
}  // namespace

uint32_t TaxDiskCore::getUserBaseAPI(BaseAPIEx** out) { return makeExchange<BaseAPIEx_DulkZQ>(out); }

uint32_t TaxDiskCore::getDevAPI(DevAPI** out) { return makeFamily<DevAPI_FPDiskQOLN, BaseAPIEx_DulkZQ>(out); }

uint32_t TaxDiskCore::getAuthAPI(AuthAPI** out) { return makeFamily<AuthAPI_FPDiskQOLN, BaseAPIEx_DulkZQ>(out); }

uint32_t TaxDiskCore::getDiskAPI(DiskAPI** out) { return makeFamily<DiskAPI_FPDiskQOLN, BaseAPIEx_DulkZQ>(out); }

uint32_t TaxDiskCore::getFPAPI(FPAPI** out) { return makeFamily<FPAPI_FPDiskQOLN, BaseAPIEx_DulkZQ>(out); }

// This is the only family here specific to the tax disk; edits to the FPDiskQOLN types may affect
// other disks as well.
uint32_t TaxDiskCore::getTaxAPI(TaxAPI** out) { return makeFamily<TaxAPI_TaxDisk, BaseAPIEx_DulkZQ>(out); }
