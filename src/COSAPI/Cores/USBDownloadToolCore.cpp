/*
 * Pairs the download tool's device family with the BaseAPIEx_WBFKey exchange that getUserBaseAPI
 * builds, and hands the core's factory function to a registrar under its CoreKind.
 */
#include "Cores/USBDownloadToolCore.h"

#include "APIs/BaseAPIEx/BaseAPIEx_WBFKey.h"
#include "APIs/DevAPI/loaders/DevAPI_USBDownloadTool.h"
#include "COSFactory.h"

uint32_t USBDownloadToolCore::getUserBaseAPI(BaseAPIEx** out) { return makeExchange<BaseAPIEx_WBFKey>(out); }

uint32_t USBDownloadToolCore::getDevAPI(DevAPI** out) { return makeFamily<DevAPI_USBDownloadTool, BaseAPIEx_WBFKey>(out); }

namespace {
const CoreRegistrar kRegistrar(CoreKind::USBDownloadToolCore, COSFactory::makeCore<USBDownloadToolCore>);
}  // namespace
