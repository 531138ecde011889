/*
 * Computes a MAC on the key, in one call or in steps. macInit sends the algorithm, IV, padding and
 * feedback size for a key; the data then goes through mac alone, or through macUpdate as often as
 * needed with macFinal at the end. Nothing is kept here between calls, so each one must name the
 * same application, container and key handle.
 */
#include "APIs/SKFAPI/SKFAPI_KeyBase.h"

namespace {

constexpr uint8_t kInsMacInit = 0xBC;

// The data commands of a MAC: the one-call and final commands ask for the
// 16 bytes of the MAC; an update keeps no reply.
constexpr uint64_t kMacLe = 16;
constexpr bool kDataRequired = true;
constexpr bool kReplyOut = true;
// The fields are the instruction, the Le to ask for, whether data must be given and whether the
// reply goes to the caller.
constexpr SKFAPI_KeyBase::RunStep kMac{0xBE, kMacLe, kDataRequired, kReplyOut};
constexpr SKFAPI_KeyBase::RunStep kMacUpdate{0xC0, std::nullopt, kDataRequired, !kReplyOut};
// Data is optional here because the updates may already have sent it all.
constexpr SKFAPI_KeyBase::RunStep kMacFinal{0xC2, kMacLe, !kDataRequired, kReplyOut};

}  // namespace

uint32_t SKFAPI_KeyBase::macInit(void* handle, const _cosDeviceContext* settings, uint16_t appId, uint16_t containerId,
                                 uint16_t keyHandle, uint32_t algId, const uint8_t* iv, uint64_t ivLen,
                                 uint32_t padding, uint32_t feedbackBits) {
    return sendRunInit(handle, settings, kInsMacInit, appId, containerId, keyHandle, algId, iv, ivLen, padding,
                       feedbackBits);
}

uint32_t SKFAPI_KeyBase::mac(void* handle, const _cosDeviceContext* settings, uint16_t appId, uint16_t containerId,
                             uint16_t keyHandle, const uint8_t* data, uint64_t dataLen, uint8_t* out,
                             uint64_t* outLen) {
    return sendRunStep(handle, settings, kMac, appId, containerId, keyHandle, data, dataLen, out, outLen);
}

uint32_t SKFAPI_KeyBase::macUpdate(void* handle, const _cosDeviceContext* settings, uint16_t appId,
                                   uint16_t containerId, uint16_t keyHandle, const uint8_t* data, uint64_t dataLen) {
    // No output pointers are needed, as kMacUpdate hands no reply out.
    return sendRunStep(handle, settings, kMacUpdate, appId, containerId, keyHandle, data, dataLen, nullptr, nullptr);
}

uint32_t SKFAPI_KeyBase::macFinal(void* handle, const _cosDeviceContext* settings, uint16_t appId, uint16_t containerId,
                                  uint16_t keyHandle, const uint8_t* data, uint64_t dataLen, uint8_t* out,
                                  uint64_t* outLen) {
    return sendRunStep(handle, settings, kMacFinal, appId, containerId, keyHandle, data, dataLen, out, outLen);
}
