// The fingerprint family of the Kolbrin HID keys: templates named by one
// index byte; enrolment, verification and deletion carry fixed texts; the
// sensor image is read in blocks after a polled capture.
#pragma once

#include "APIs/FPAPI/FPAPI_HIDKeyBase.h"

class FPAPI_Key : public FPAPI_HIDKeyBase {
public:
    static constexpr uint8_t kInsAbort = 0x10;
    static constexpr uint8_t kInsImageStart = 0x77;
    static constexpr uint8_t kInsImage = 0x78;
    static constexpr size_t kImageBlockMaxBytes = 3400;
    // The index travels as index + 1 in P1; P1 0 means every template.
    static constexpr uint64_t kMaxDeleteIndex = 254;
    static constexpr uint32_t kImagePollSleepMs = 10;

    explicit FPAPI_Key(BaseAPIEx_HIDKey* baseAPI);

    // How long a capture waits for the finger: its own limit, the one of the
    // modules' chunked image read, apart from the context's time-out, which
    // bounds each exchange of the poll.
    void setImageWaitLimitMs(uint32_t limitMs) { m_imageWaitLimitMs = limitMs; }

    uint32_t getVerifyFPState(void* handle, const _cosDeviceContext* settings, const _COSAPI_GetFPStatusParam* param,
                              _COSAPI_VerifyFPResult* results, size_t* count) override;
    uint32_t abortFP(void* handle, const _cosDeviceContext* settings) override;
    uint32_t deleteFP(void* handle, const _cosDeviceContext* settings, const _COSAPI_FPRecord* records,
                      size_t count) override;
    uint32_t getSensorImage(void* handle, const _cosDeviceContext* settings, uint8_t imageType, uint8_t* out,
                            size_t* length) override;

protected:
    uint32_t sendEnroll(void* handle, const _cosDeviceContext* settings) override;
    uint32_t sendVerify(void* handle, const _cosDeviceContext* settings) override;

private:
    uint32_t readImage(void* handle, const _cosDeviceContext* settings, uint8_t imageType, uint8_t* out,
                       size_t* length);
    // Polls the capture until it ends; the block count of a finished one.
    uint32_t waitForCapture(void* handle, const _cosDeviceContext* settings, uint8_t* blocks);

    uint32_t m_imageWaitLimitMs;
};
