// Device management of the fingerprint loader behind a CCID reader: the
// HexLineImage download, each line one short case-3 APDU (CLA INS P1 P2 Lc
// and Lc data bytes) sent with the T=0 procedure; raw commands.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "APIs/DevAPI/DevAPI.h"

class BaseAPIEx_CCIDKey;

class DevAPI_CCIDFPLoader : public DevAPI {
public:
    static constexpr size_t kApduHeaderBytes = 5;

    explicit DevAPI_CCIDFPLoader(BaseAPIEx_CCIDKey* baseAPI);
    ~DevAPI_CCIDFPLoader() override;

    uint32_t getSupportedDevInfo(uint32_t* mask) override;
    uint32_t getDeviceInfo(void* handle, const _cosDeviceContext* settings, uint32_t mask,
                           _COSAPI_DevInfo* info) override;
    // The reader's named lock, then the card's power-on (its answer to reset
    // is dropped).
    uint32_t initdevice(void* handle, const _cosDeviceContext* settings, const uint8_t* deviceName,
                        size_t length) override;
    uint32_t downloadCOS(void* handle, const _cosDeviceContext* settings, const uint8_t* image, size_t length,
                         COSAPI_ProgressCallback callback, void* callbackData) override;
    uint32_t sendCommand(void* handle, const _cosDeviceContext* settings, const uint8_t* in, size_t inLength,
                         uint8_t* out, size_t* outLength) override;

    // Every line is checked before the first is sent.
    uint32_t downloadCOSFile(void* handle, const _cosDeviceContext* settings, const uint8_t* image, size_t length,
                             COSAPI_ProgressCallback callback, void* callbackData);

    // A line is one case-3 APDU exactly: at least one data byte, and as many
    // as its Lc says. ARGUMENTBAD otherwise.
    static uint32_t checkLine(const uint8_t* line, size_t size);

private:
    uint32_t sendLine(void* handle, const _cosDeviceContext* settings, const uint8_t* line, size_t size);

    BaseAPIEx_CCIDKey* m_baseAPI;  // not owned
    std::unique_ptr<uint8_t> m_private;
};
