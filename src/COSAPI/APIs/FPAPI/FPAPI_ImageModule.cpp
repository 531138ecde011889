/*
 * Runs abort, calibration, image capture and sensor parameter commands on a module reached over
 * one of two links. The public operations check their objects and arguments and then go through
 * exchange, which composes the request, sends it over the link named in the traits and maps the
 * reply's status. Image reads take one more step, in which readImage passes the reply to
 * ModuleImage::copyOut. The traits also decide which of the optional operations are offered.
 */
#include "APIs/FPAPI/FPAPI_ImageModule.h"

#include <new>

#include "APIs/BaseAPIEx/BaseAPIEx_SerialFPModule.h"
#include "APIs/BaseAPIEx/BaseAPIEx_WBFKey.h"
#include "APIs/FPAPI/ModuleImage.h"
#include "Protocols/ProtocalParam_SerialFPModule.h"
#include "Protocols/ProtocalParam_WBFKey.h"
#include "Protocols/RecvParser_SModule.h"

// The object behind base has to match traits.link, because exchange casts it to the link's class
// without a check. A failed allocation of m_private is reported later by checkEntry.
FPAPI_ImageModule::FPAPI_ImageModule(BaseAPIEx* base, const ImageModuleTraits& traits)
    : m_base(base), m_private(new (std::nothrow) uint8_t(0)), m_traits(traits) {}

FPAPI_ImageModule::~FPAPI_ImageModule() = default;

uint32_t FPAPI_ImageModule::checkEntry() const {
    if (m_base == nullptr) return BASEAPI_INVALID;
    if (!m_private) return API_PRIVATE_INVALID;
    return OK;
}

// Returns the first error met, from composing, preparing the reply, the transport or the module's
// own status. Callers set readsData when they will use the reply's data, and only then is
// resetInData called on the reply.
uint32_t FPAPI_ImageModule::exchange(void* handle, const _cosDeviceContext* settings, uint32_t timeoutMs,
                                     uint8_t command, const uint8_t* data, size_t length, CmdSet_SModule& reply,
                                     bool readsData) {
    CmdSet_SModule request;
    uint32_t rc = request.compose(command, length == 0 ? nullptr : data, length);
    if (rc != OK) return rc;
    if (readsData) {
        rc = reply.resetInData();
        if (rc != OK) return rc;
    }
    // Declared outside the block below because settings may point to it until the command has been
    // sent.
    _cosDeviceContext copy{};
    // A wait of 0 passes the caller's settings on as they are, null included. Any other wait is
    // written into a local copy, so the caller's context is not changed.
    if (timeoutMs != 0) {
        rc = BaseAPIEx::init_cosctx(settings, &copy);
        if (rc != OK) return rc;
        copy.timeoutValid = 1;
        copy.timeout = timeoutMs;
        settings = &copy;
    }
    // Each link has its own parameter type and sendCommand, so the base pointer is cast to the
    // concrete class first.
    if (m_traits.link == ImageModuleLink::VendorTag) {
        auto* wbf = static_cast<BaseAPIEx_WBFKey*>(m_base);
        ProtocalParam_WBFKey param;
        rc = wbf->sendCommand(handle, settings, wbf->m_activeCryptParam, nullptr, &param, &request, &reply);
    } else {
        auto* serial = static_cast<BaseAPIEx_SerialFPModule*>(m_base);
        ProtocalParam_SerialFPModule param;
        rc = serial->sendCommand(handle, settings, serial->m_activeCryptParam, nullptr, &param,
                                 static_cast<const CmdSet*>(&request), static_cast<CmdSet*>(&reply));
    }
    // The status byte is looked at only after the transport succeeded; before that the reply may
    // hold no answer from the module.
    if (rc != OK) return rc;
    return RecvParser_SModule::receiveData2COSRet(reply.m_status);
}

uint32_t FPAPI_ImageModule::readImage(void* handle, const _cosDeviceContext* settings, uint32_t timeoutMs,
                                      uint8_t command, const uint8_t* data, size_t dataLength, uint8_t* out,
                                      size_t* length) {
    CmdSet_SModule reply;
    const uint32_t rc = exchange(handle, settings, timeoutMs, command, data, dataLength, reply, true);
    if (rc != OK) return rc;
    return ModuleImage::copyOut(reply, out, length);
}

uint32_t FPAPI_ImageModule::abortFP(void* handle, const _cosDeviceContext* settings) {
    const uint32_t rc = checkEntry();
    if (rc != OK) return rc;
    CmdSet_SModule reply;
    return exchange(handle, settings, 0, ImageCommand::kAbort, nullptr, 0, reply, false);
}

// The wait comes from the traits; if it is 0, the caller's own settings apply.
uint32_t FPAPI_ImageModule::calibrateFP(void* handle, const _cosDeviceContext* settings) {
    const uint32_t rc = checkEntry();
    if (rc != OK) return rc;
    CmdSet_SModule reply;
    return exchange(handle, settings, m_traits.calibrateTimeoutMs, ImageCommand::kCalibrate, nullptr, 0, reply, false);
}

uint32_t FPAPI_ImageModule::getSensorImage(void* handle, const _cosDeviceContext* settings, uint8_t imageType,
                                           uint8_t* out, size_t* length) {
    const uint32_t rc = checkEntry();
    if (rc != OK) return rc;
    if (length == nullptr) return ARGUMENTBAD;
    // One-reply types map straight onto consecutive command codes: type 0 sends kFirstImageCommand
    // and type 2 sends the code two above it. The upper bound keeps other types from turning into
    // unrelated commands.
    if (imageType <= ModuleImage::kLastOneReplyType) {
        return readImage(handle, settings, ModuleImage::kReadTimeoutMs,
                         static_cast<uint8_t>(ModuleImage::kFirstImageCommand + imageType), nullptr, 0, out, length);
    }
    // The frame type uses a separate command with a fixed parameter byte of 0, and only where the
    // traits allow it. Any remaining type ends in NOT_SUPPORTED without sending anything.
    if (imageType == kFrameImageType && m_traits.frameImage) {
        static const uint8_t kFrameParameter = 0x00;
        return readImage(handle, settings, ModuleImage::kReadTimeoutMs, ImageCommand::kCaptureFrame, &kFrameParameter,
                         1, out, length);
    }
    return NOT_SUPPORTED;
}

// Sends the same command as the frame type of getSensorImage, but with the caller's parameter byte
// and its own time-out. The trait is tested first, so a module without this operation answers
// NOT_SUPPORTED even when its objects are invalid.
uint32_t FPAPI_ImageModule::captureFrame(void* handle, const _cosDeviceContext* settings, uint8_t parameter,
                                         uint8_t* out, size_t* length) {
    if (!m_traits.captureFrame) return NOT_SUPPORTED;
    const uint32_t rc = checkEntry();
    if (rc != OK) return rc;
    if (length == nullptr) return ARGUMENTBAD;
    return readImage(handle, settings, kCaptureFrameTimeoutMs, ImageCommand::kCaptureFrame, &parameter, 1, out, length);
}

uint32_t FPAPI_ImageModule::setFPSensorParam(void* handle, const _cosDeviceContext* settings,
                                             const _COSAPI_FPSensorParam* param) {
    // Without the trait the base class answers, before the objects or param are checked.
    if (!m_traits.sensorParams) return FPAPI::setFPSensorParam(handle, settings, param);
    const uint32_t rc = checkEntry();
    if (rc != OK) return rc;
    if (param == nullptr) return ARGUMENTBAD;
    // Each value travels as a single byte in the order param1, param2, param3, so it has to fit in
    // 0 to 255.
    const uint8_t data[kSensorParamBytes] = {static_cast<uint8_t>(param->param1), static_cast<uint8_t>(param->param2),
                                             static_cast<uint8_t>(param->param3)};
    CmdSet_SModule reply;
    return exchange(handle, settings, 0, ImageCommand::kWriteSensorParam, data, sizeof data, reply, false);
}

uint32_t FPAPI_ImageModule::getFPSensorParam(void* handle, const _cosDeviceContext* settings,
                                             _COSAPI_FPSensorParam* param) {
    if (!m_traits.sensorParams) return FPAPI::getFPSensorParam(handle, settings, param);
    uint32_t rc = checkEntry();
    if (rc != OK) return rc;
    if (param == nullptr) return ARGUMENTBAD;
    CmdSet_SModule reply;
    rc = exchange(handle, settings, 0, ImageCommand::kReadSensorParam, nullptr, 0, reply, true);
    if (rc != OK) return rc;
    // The length is checked before any field is written, so a short reply leaves the caller's
    // structure untouched. Bytes after the first three are ignored.
    if (reply.m_inDataLen < kSensorParamCount) return RECEIVE_DATA_INVALID;
    param->param1 = reply.m_inData[0];
    param->param2 = reply.m_inData[1];
    param->param3 = reply.m_inData[2];
    return OK;
}
