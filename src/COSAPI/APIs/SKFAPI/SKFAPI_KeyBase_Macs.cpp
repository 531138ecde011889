#include "APIs/SKFAPI/SKFAPI_KeyBase.h"

namespace {

constexpr uint8_t kInsMacInit = 0xBC;
constexpr uint8_t kInsMac = 0xBE;
constexpr uint8_t kInsMacUpdate = 0xC0;
constexpr uint8_t kInsMacFinal = 0xC2;
constexpr uint64_t kMacLe = 16;

}  // namespace

uint32_t SKFAPI_KeyBase::macInit(void* handle, const _cosDeviceContext* settings, uint16_t appId,
                                 uint16_t containerId, uint16_t keyHandle, uint32_t algId, const uint8_t* iv,
                                 uint64_t ivLen, uint32_t padding, uint32_t feedbackBits) {
    const uint32_t rc = checkObjects();
    if (rc != OK) return rc;
    return sendRunInit(handle, settings, kInsMacInit, appId, containerId, keyHandle, algId, iv, ivLen, padding,
                       feedbackBits);
}

uint32_t SKFAPI_KeyBase::mac(void* handle, const _cosDeviceContext* settings, uint16_t appId, uint16_t containerId,
                             uint16_t keyHandle, const uint8_t* data, uint64_t dataLen, uint8_t* out,
                             uint64_t* outLen) {
    const uint32_t rc = checkObjects();
    if (rc != OK) return rc;
    if (outLen == nullptr || data == nullptr) return ARGUMENTBAD;
    return sendRunStep(handle, settings, kInsMac, kMacLe, appId, containerId, keyHandle, data, dataLen, out, outLen);
}

uint32_t SKFAPI_KeyBase::macUpdate(void* handle, const _cosDeviceContext* settings, uint16_t appId,
                                   uint16_t containerId, uint16_t keyHandle, const uint8_t* data, uint64_t dataLen) {
    const uint32_t rc = checkObjects();
    if (rc != OK) return rc;
    if (data == nullptr) return ARGUMENTBAD;
    return sendRunStep(handle, settings, kInsMacUpdate, std::nullopt, appId, containerId, keyHandle, data, dataLen,
                       nullptr, nullptr);
}

uint32_t SKFAPI_KeyBase::macFinal(void* handle, const _cosDeviceContext* settings, uint16_t appId,
                                  uint16_t containerId, uint16_t keyHandle, const uint8_t* data, uint64_t dataLen,
                                  uint8_t* out, uint64_t* outLen) {
    const uint32_t rc = checkObjects();
    if (rc != OK) return rc;
    if (outLen == nullptr) return ARGUMENTBAD;
    return sendRunStep(handle, settings, kInsMacFinal, kMacLe, appId, containerId, keyHandle, data, dataLen, out,
                       outLen);
}
