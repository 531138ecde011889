// Device management of the USB fingerprint modules' loader: the firmware
// download of a new user firmware in 4096-byte blocks with their sums, the
// loader's serial number and state word, the clearing of the user firmware
// and raw commands. The loader speaks extended APDUs inside vendor-tag frames.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "APIs/DevAPI/DevAPI.h"
#include "COSAPI_Types.h"
#include "COSCommon.h"

class BaseAPIEx_WBFKey;
class CmdSet_UKeyEx2;

class DevAPI_WBFFPLoader2 : public DevAPI {
public:
    static constexpr uint32_t kSupportedMask = 0x18;
    static constexpr size_t kSerialReadBytes = 9;
    static constexpr size_t kStateWordBytes = 4;

    explicit DevAPI_WBFFPLoader2(BaseAPIEx_WBFKey* baseAPI);
    ~DevAPI_WBFFPLoader2() override;

    uint32_t getSupportedDevInfo(uint32_t* mask) override;
    uint32_t getDeviceInfo(void* handle, const _cosDeviceContext* settings, uint32_t mask,
                           _COSAPI_DevInfo* info) override;
    uint32_t clearCOS(void* handle, const _cosDeviceContext* settings) override;
    uint32_t updateCOS(void* handle, const _cosDeviceContext* settings, const uint8_t* image, size_t length,
                       COSAPI_ProgressCallback callback, void* callbackData, int tag) override;
    uint32_t sendCommand(void* handle, const _cosDeviceContext* settings, const uint8_t* in, size_t inLength,
                         uint8_t* out, size_t* outLength) override;
    uint32_t sendCommandEx(void* handle, const _cosDeviceContext* settings, _COSAPI_CMDSET_TYPE type, const uint8_t* in,
                           size_t inLength, uint8_t* out, size_t* outLength) override;

    // Start, the blocks in order, end and finish. An image that is null or
    // empty is refused before anything is sent.
    uint32_t updateFPModuleCOS(void* handle, const _cosDeviceContext* settings, const uint8_t* image, size_t length,
                               COSAPI_ProgressCallback callback, void* callbackData);
    uint32_t clearLoaderCOS(void* handle, const _cosDeviceContext* settings);
    // Sum modulo 65,536 of the bytes; ARGUMENTBAD for null data.
    uint32_t calc_add_sum(const uint8_t* data, size_t length, uint16_t& sum);

private:
    // One loader APDU; the mapped status word is the result.
    uint32_t loaderCommand(void* handle, const _cosDeviceContext* settings, const CmdSet_UKeyEx2& request,
                           CmdSet_UKeyEx2* reply, bool current);
    uint32_t headerCommand(void* handle, const _cosDeviceContext* settings, uint8_t ins, uint8_t p1,
                           CmdSet_UKeyEx2* reply);

    BaseAPIEx_WBFKey* m_baseAPI;  // not owned
    std::unique_ptr<uint8_t> m_private;
};
