// The behaviour shared by the image modules: fingerprint modules whose
// fingerprint family only reads sensor images and raw frames, calibrates the
// sensor, aborts, and writes and reads three sensor parameters. They offer no
// enrolment, verification or template operation; those slots keep the
// interface's "NOT_SUPPORTED".
//
// A member class derives from FPAPI_ImageModule and gives its row of the
// member table: which exchange carries its commands, which operations and
// image types it has, and how long it lets a calibration take.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "APIs/BaseAPIEx/BaseAPIEx.h"
#include "APIs/FPAPI/FPAPI.h"
#include "Protocols/CmdSet_SModule.h"

// Module commands of the image modules. 0x46 and 0x47 carry the sensor
// parameters here; the match-on-chip modules use them for chunked images.
namespace ImageCommand {
constexpr uint8_t kCaptureFrame = 0x22;
constexpr uint8_t kCalibrate = 0x40;
constexpr uint8_t kReadSensorParam = 0x46;
constexpr uint8_t kWriteSensorParam = 0x47;
constexpr uint8_t kAbort = 0xF2;
}  // namespace ImageCommand

// The exchange that carries a member's commands.
enum class ImageModuleLink {
    VendorTag,  // BaseAPIEx_WBFKey with a default ProtocalParam_WBFKey
    Serial,     // BaseAPIEx_SerialFPModule, plain exchange without retries
};

// One member's row of the member table.
struct ImageModuleTraits {
    ImageModuleLink link;
    // The class has captureFrame.
    bool captureFrame;
    // Image type 4: a frame read with parameter 0 (match-on-host members).
    bool frameImage;
    // The class has setFPSensorParam and getFPSensorParam.
    bool sensorParams;
    // 0: calibration runs on the caller's context.
    uint32_t calibrateTimeoutMs;
};

class FPAPI_ImageModule : public FPAPI {
public:
    static constexpr uint8_t kFrameImageType = 4;
    static constexpr uint32_t kCaptureFrameTimeoutMs = 4000;
    static constexpr uint32_t kCalibrateTimeoutMs = 5000;
    // The sensor-parameter command's data: one byte per parameter, then zeros.
    static constexpr size_t kSensorParamBytes = 16;
    static constexpr size_t kSensorParamCount = 3;

    ~FPAPI_ImageModule() override;

    uint32_t abortFP(void* handle, const _cosDeviceContext* settings) override;
    uint32_t calibrateFP(void* handle, const _cosDeviceContext* settings) override;
    // Types 0, 1 and 2 for every member, 4 for the match-on-host members.
    uint32_t getSensorImage(void* handle, const _cosDeviceContext* settings, uint8_t imageType, uint8_t* out,
                            size_t* length) override;
    // Only the low byte of each parameter reaches the module.
    uint32_t setFPSensorParam(void* handle, const _cosDeviceContext* settings,
                              const _COSAPI_FPSensorParam* param) override;
    uint32_t getFPSensorParam(void* handle, const _cosDeviceContext* settings, _COSAPI_FPSensorParam* param) override;

    // One raw frame; the parameter byte is the module's business.
    uint32_t captureFrame(void* handle, const _cosDeviceContext* settings, uint8_t parameter, uint8_t* out,
                          size_t* length);

    const ImageModuleTraits& traits() const { return m_traits; }

protected:
    FPAPI_ImageModule(BaseAPIEx* base, const ImageModuleTraits& traits);

private:
    // "BASEAPI_INVALID", API_PRIVATE_INVALID or 0.
    uint32_t checkEntry() const;
    // Composes, sends within the time-out (0: the caller's context), maps
    // the status. readsData: the reply's buffer is made ready for data.
    uint32_t exchange(void* handle, const _cosDeviceContext* settings, uint32_t timeoutMs, uint8_t command,
                      const uint8_t* data, size_t length, CmdSet_SModule& reply, bool readsData);
    // One command whose whole reply data is an image or a frame.
    uint32_t readImage(void* handle, const _cosDeviceContext* settings, uint32_t timeoutMs, uint8_t command,
                       const uint8_t* data, size_t dataLength, uint8_t* out, size_t* length);

    BaseAPIEx* m_base;
    std::unique_ptr<uint8_t> m_private;
    const ImageModuleTraits& m_traits;
};
