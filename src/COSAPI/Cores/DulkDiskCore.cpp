/*
 * Registers the Dulk disks' core, which serves four families from one Dulk exchange.
 */
#include "Cores/DulkDiskCore.h"

#include "APIs/AuthAPI/disks/AuthAPI_DulkDisk.h"
#include "APIs/BaseAPIEx/BaseAPIEx_Dulk.h"
#include "APIs/DevAPI/disks/DevAPI_DulkDisk.h"
#include "APIs/DiskAPI/disks/DiskAPI_DulkDisk.h"
#include "APIs/FPAPI/disks/FPAPI_DulkDisk.h"
#include "COSFactory.h"

namespace {
// Its constructor runs during static initialization; the object is not used again in this file.
const CoreRegistrar kRegistrar(CoreKind::DulkDiskCore, COSFactory::makeCore<DulkDiskCore>);
}  // namespace

uint32_t DulkDiskCore::getUserBaseAPI(BaseAPIEx** out) { return makeExchange<BaseAPIEx_Dulk>(out); }

uint32_t DulkDiskCore::getDevAPI(DevAPI** out) { return makeFamily<DevAPI_DulkDisk, BaseAPIEx_Dulk>(out); }

uint32_t DulkDiskCore::getAuthAPI(AuthAPI** out) { return makeFamily<AuthAPI_DulkDisk, BaseAPIEx_Dulk>(out); }

uint32_t DulkDiskCore::getDiskAPI(DiskAPI** out) { return makeFamily<DiskAPI_DulkDisk, BaseAPIEx_Dulk>(out); }

// A failed allocation here returns HOST_MEMORY with a null object, while the cached exchange stays
// in place for the other families.
uint32_t DulkDiskCore::getFPAPI(FPAPI** out) { return makeFamily<FPAPI_DulkDisk, BaseAPIEx_Dulk>(out); }
