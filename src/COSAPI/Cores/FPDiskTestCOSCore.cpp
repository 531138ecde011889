/*
 * Registers the test firmware's core, which offers device management over the DulkZQ exchange.
 */
#include "Cores/FPDiskTestCOSCore.h"

#include "APIs/BaseAPIEx/BaseAPIEx_DulkZQ.h"
#include "APIs/DevAPI/disks/DevAPI_FPDiskTestCOS.h"
#include "COSFactory.h"

namespace {
const CoreRegistrar kRegistrar(CoreKind::FPDiskTestCOSCore, COSFactory::makeCore<FPDiskTestCOSCore>);
}  // namespace

uint32_t FPDiskTestCOSCore::getUserBaseAPI(BaseAPIEx** out) { return makeExchange<BaseAPIEx_DulkZQ>(out); }

// It takes no channel-key flag, unlike the device management built by FPDiskCoreOf.
uint32_t FPDiskTestCOSCore::getDevAPI(DevAPI** out) {
    return makeFamily<DevAPI_FPDiskTestCOS, BaseAPIEx_DulkZQ>(out);
}
