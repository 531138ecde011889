// The loaders behind HID reports (the e-wallets' and the HID lock module's):
// they take an ApduRecordImage, each record re-sent as one extended APDU with
// its lengths low byte first (CLA INS P1 P2 00 Lc-low Lc-high data), and
// pass raw bytes through. The two kinds differ only in the report train:
// the e-wallet loaders read one trailing report after each reply, the lock
// module's loader none.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "APIs/DevAPI/DevAPI.h"

class BaseAPIEx_HIDKey;
struct ApduRecord;

class HidRecordLoader : public DevAPI {
public:
    enum class Train { WithTrailingReport, NoTrailingReport };

    // The largest record a report train can carry: its length field is 16 bits.
    static constexpr size_t kMaxRecordBytes = 0xFFFF;

    ~HidRecordLoader() override;

    // No device information.
    uint32_t getSupportedDevInfo(uint32_t* mask) override;
    uint32_t getDeviceInfo(void* handle, const _cosDeviceContext* settings, uint32_t mask,
                           _COSAPI_DevInfo* info) override;
    // Makes the exchange's named lock for the device.
    uint32_t initdevice(void* handle, const _cosDeviceContext* settings, const uint8_t* deviceName,
                        size_t length) override;
    uint32_t updateCOS(void* handle, const _cosDeviceContext* settings, const uint8_t* image, size_t length,
                       COSAPI_ProgressCallback callback, void* callbackData, int tag) override;
    // Raw bytes as the report train's payload; the reply as it came.
    uint32_t sendCommand(void* handle, const _cosDeviceContext* settings, const uint8_t* in, size_t inLength,
                         uint8_t* out, size_t* outLength) override;

    // Every record is checked before the first is sent.
    uint32_t updateFPModuleCOS(void* handle, const _cosDeviceContext* settings, const uint8_t* image, size_t length,
                               COSAPI_ProgressCallback callback, void* callbackData);

protected:
    HidRecordLoader(BaseAPIEx_HIDKey* baseAPI, Train train);

private:
    uint32_t sendRecord(void* handle, const _cosDeviceContext* settings, const ApduRecord& record);

    BaseAPIEx_HIDKey* m_baseAPI;  // not owned
    std::unique_ptr<uint8_t> m_private;
    Train m_train;
};
