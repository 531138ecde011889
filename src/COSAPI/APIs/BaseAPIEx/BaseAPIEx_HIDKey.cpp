/*
 * Carries HID key commands as report trains, with an optional filter byte that tells the reports
 * of one channel from those of another. sendCommand gives runCommand a function that writes the
 * wrapped frame with writeTrain and then collects the answer with read_report; runCommand does the
 * wrapping, locking and unwrapping around it. Both directions check the caller's record first and
 * take their geometry from layoutOf and filterBytes, so the check and the transfer agree on the
 * space left for data.
 */
#include "APIs/BaseAPIEx/BaseAPIEx_HIDKey.h"

#include <new>

#include "DeviceIo/DeviceIo.h"

BaseAPIEx_HIDKey::BaseAPIEx_HIDKey() {
    m_protocal.reset(new (std::nothrow) CmdProtocal_HIDKey);
}

BaseAPIEx_HIDKey::BaseAPIEx_HIDKey(uint8_t trailingRead) : BaseAPIEx_HidTrain(trailingRead) {
    m_protocal.reset(new (std::nothrow) CmdProtocal_HIDKey);
}

BaseAPIEx_HIDKey::~BaseAPIEx_HIDKey() = default;

uint32_t BaseAPIEx_HIDKey::checkRecord(const ProtocalParam_HIDKey* param, bool sending) {
    // The null test must come first, as layoutOf and filterBytes dereference the record.
    if (param == nullptr || param->m_sendHeader == nullptr) return ARGUMENTBAD;
    // The receive header is needed only for reading, so a record without one can still be used for
    // write_report.
    if (!sending && param->m_recvHeader == nullptr) return ARGUMENTBAD;
    if (!HidReportTrain::FitsLayout(layoutOf(*param, sending), filterBytes(*param))) return ARGUMENTBAD;
    // The index matters only when the filter is on. It counts from the start of the report, so a
    // report size of 64 allows 0 to 63.
    if (!sending && param->m_useFilterByte != 0 && param->m_filterIndex >= param->m_reportSize) return ARGUMENTBAD;
    return OK;
}

HidReportTrain::Layout BaseAPIEx_HIDKey::layoutOf(const ProtocalParam_HIDKey& param, bool sending) {
    if (sending) return {param.m_sendHeader, param.m_sendHeaderLen, param.m_reportSize};
    return {param.m_recvHeader, param.m_recvHeaderLen, param.m_reportSize};
}

uint64_t BaseAPIEx_HIDKey::filterBytes(const ProtocalParam_HIDKey& param) {
    return param.m_useFilterByte != 0 ? 1 : 0;
}

uint32_t BaseAPIEx_HIDKey::write_report(void* handle, const _cosDeviceContext* settings,
                                        const ProtocalParam_HIDKey* param, const uint8_t* data, uint64_t len) {
    // writeTrain leaves this out because runCommand has already started the command by the time
    // its train writes.
    startCommand(handle);
    return writeTrain(handle, settings, param, data, len);
}

uint32_t BaseAPIEx_HIDKey::writeTrain(void* handle, const _cosDeviceContext* settings,
                                      const ProtocalParam_HIDKey* param, const uint8_t* data, uint64_t len) {
    if (data == nullptr) return ARGUMENTBAD;
    uint32_t rc = checkRecord(param, true);
    if (rc != OK) return rc;
    _deviceContext ctx;
    rc = reportContext(settings, Phase::Output, param->m_timeout, &ctx);
    if (rc != OK) return rc;
    // With the filter off the span has length 0, so no filter byte is passed on, whatever
    // m_filterByte holds.
    const std::span<const uint8_t> filter(&param->m_filterByte, filterBytes(*param));
    return HidReportTrain::Write(handle, &ctx, layoutOf(*param, true), filter, data, len);
}

uint32_t BaseAPIEx_HIDKey::read_report(void* handle, const _cosDeviceContext* settings,
                                       const ProtocalParam_HIDKey* param, uint8_t* out, uint64_t* outLen) {
    if (outLen == nullptr) return ARGUMENTBAD;
    uint32_t rc = checkRecord(param, false);
    if (rc != OK) return rc;
    _deviceContext ctx;
    rc = reportContext(settings, Phase::Input, param->m_timeout, &ctx);
    if (rc != OK) return rc;
    // Reports of another channel are not ours.
    const auto filter = [param](const uint8_t* report, uint64_t received, HidReportTrain::FirstReport* verdict) {
        // A report too short to hold the filter byte counts as another channel's: with
        // m_filterIndex 4, 4 received bytes are skipped and 5 are compared. With the filter off,
        // every report is taken.
        const bool other = param->m_useFilterByte != 0 &&
                           (received <= param->m_filterIndex || report[param->m_filterIndex] != param->m_filterByte);
        *verdict = other ? HidReportTrain::FirstReport::Skip : HidReportTrain::FirstReport::Take;
        // The code is OK even for a skipped report, so a foreign report is not treated as a
        // failure of the command.
        return static_cast<uint32_t>(OK);
    };
    return HidReportTrain::Read(handle, &ctx, layoutOf(*param, false), filterBytes(*param), filter,
                                param->m_trailingRead != 0, out, outLen);
}

uint32_t BaseAPIEx_HIDKey::sendCommand(void* handle, const _cosDeviceContext* settings, const CmdCryptParam* crypt,
                                       const CmdControlParam* /*control*/, ProtocalParam_HIDKey* param,
                                       const CmdSet* request, CmdSet* reply) {
    // The override changes the caller's own record, and the value remains there after the command.
    if (param != nullptr && m_overrideTrailingRead != 0) param->m_trailingRead = m_trailingReadValue;
    // A null param gets time-out 0 here and is refused with ARGUMENTBAD by checkRecord once the
    // train runs.
    return runCommand(handle, settings, param != nullptr ? param->m_timeout : 0, crypt, param, request, reply,
                      [&](const uint8_t* frame, uint64_t frameLen, uint8_t* out, uint64_t* outLen) {
                          const uint32_t rc = writeTrain(handle, settings, param, frame, frameLen);
                          // A failed write returns at once, since waiting for an answer to an
                          // incomplete command would be pointless.
                          return rc != OK ? rc : read_report(handle, settings, param, out, outLen);
                      });
}

uint32_t BaseAPIEx_HIDKey::sendOutput(void*, const _cosDeviceContext*, const CmdCryptParam*, const CmdControlParam*,
                                      ProtocalParam_HIDKey*, const CmdSet*) {
    return NOT_SUPPORTED;
}

uint32_t BaseAPIEx_HIDKey::sendInput(void*, const _cosDeviceContext*, const CmdCryptParam*, const CmdControlParam*,
                                     ProtocalParam_HIDKey*, CmdSet*) {
    return NOT_SUPPORTED;
}
