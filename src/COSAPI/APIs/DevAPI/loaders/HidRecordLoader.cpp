/*
 * Downloads a firmware image record by record through a HID key exchange and passes raw commands
 * through the same exchange. updateCOS accepts one target and hands over to updateFPModuleCOS,
 * where LoaderWalk_Records checks the image and calls sendRecord for each record in turn. The
 * train fixed at construction selects the protocol parameter for records and raw commands alike,
 * so both follow the same report pattern. The exchange is borrowed and has to outlive the loader.
 */
#include "APIs/DevAPI/loaders/HidRecordLoader.h"

#include <new>

#include "APIs/BaseAPIEx/HidApdu.h"
#include "APIs/DevAPI/ModulePassThrough.h"
#include "APIs/DevAPI/loaders/LoaderWalk.h"
#include "Protocols/CmdSet_BinStream.h"
#include "Protocols/CmdSet_UKeyEx_LittleEndian.h"
#include "Protocols/ProtocalParam_RW817.h"

// A failed nothrow allocation leaves m_private null instead of throwing; updateFPModuleCOS then
// answers API_PRIVATE_INVALID.
HidRecordLoader::HidRecordLoader(BaseAPIEx_HIDKey* baseAPI, Train train)
    : m_baseAPI(baseAPI), m_private(new (std::nothrow) uint8_t(0)), m_train(train) {}

HidRecordLoader::~HidRecordLoader() = default;

uint32_t HidRecordLoader::getSupportedDevInfo(uint32_t* mask) {
    if (mask == nullptr) return ARGUMENTBAD;
    *mask = 0;
    return OK;
}

uint32_t HidRecordLoader::getDeviceInfo(void*, const _cosDeviceContext*, uint32_t, _COSAPI_DevInfo*) {
    return NOT_SUPPORTED;
}

uint32_t HidRecordLoader::initdevice(void*, const _cosDeviceContext*, const uint8_t* deviceName, size_t length) {
    if (m_baseAPI == nullptr) return BASEAPI_INVALID;
    return m_baseAPI->initCommunicateMutex(deviceName, length);
}

uint32_t HidRecordLoader::updateCOS(void* handle, const _cosDeviceContext* settings, const uint8_t* image,
                                    size_t length, COSAPI_ProgressCallback callback, void* callbackData, int tag) {
    if (tag != COS_TARGET_FPMODULE) return ARGUMENTBAD;
    return updateFPModuleCOS(handle, settings, image, length, callback, callbackData);
}

uint32_t HidRecordLoader::updateFPModuleCOS(void* handle, const _cosDeviceContext* settings, const uint8_t* image,
                                            size_t length, COSAPI_ProgressCallback callback, void* callbackData) {
    if (!m_private) return API_PRIVATE_INVALID;
    if (m_baseAPI == nullptr) return BASEAPI_INVALID;
    // The walk stops at the first record whose send fails and returns that status; records before
    // it have already gone out. The lambda may capture by reference because the walk finishes
    // before this call returns.
    return LoaderWalk_Records(image, length, kMaxRecordBytes, LoaderProgress(callback, callbackData),
                              [&](const ApduRecord& record) { return sendRecord(handle, settings, record); });
}

uint32_t HidRecordLoader::sendRecord(void* handle, const _cosDeviceContext* settings, const ApduRecord& record) {
    CmdSet_UKeyEx_LittleEndian request;
    CmdSet_UKeyEx_LittleEndian reply;
    // Case 3 even for Lc 0, so that the APDU on the wire is the record as it stands.
    const uint32_t rc = request.compose(record.cla, record.ins, record.p1, record.p2, record.data, record.lc);
    if (rc != OK) return rc;
    // The reply is read according to the train, so this choice has to stay in step with the one in
    // sendCommand.
    if (m_train == Train::NoTrailingReport) {
        return HidApdu_Send<ProtocalParam_RW817>(m_baseAPI, handle, settings, request, reply);
    }
    return HidApdu_Send<ProtocalParam_HIDKey>(m_baseAPI, handle, settings, request, reply);
}

uint32_t HidRecordLoader::sendCommand(void* handle, const _cosDeviceContext* settings, const uint8_t* in,
                                      size_t inLength, uint8_t* out, size_t* outLength) {
    // m_private is not tested here, so a raw command does not depend on its allocation, unlike the
    // download.
    if (in == nullptr || outLength == nullptr || m_baseAPI == nullptr) return BASEAPI_INVALID;
    if (m_train == Train::NoTrailingReport) {
        return ModulePassThrough<CmdSet_BinStream, ProtocalParam_RW817>(m_baseAPI, handle, settings, in, inLength,
                                                                        out, outLength);
    }
    return ModulePassThrough<CmdSet_BinStream, ProtocalParam_HIDKey>(m_baseAPI, handle, settings, in, inLength, out,
                                                                     outLength);
}
