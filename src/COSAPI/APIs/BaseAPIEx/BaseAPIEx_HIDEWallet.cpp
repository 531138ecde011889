/*
 * Sends e-wallet commands as report trains and repeats a command once when the reply reports a
 * wrong channel. sendCommand hands runCommand a train function; runCommand wraps the request,
 * calls that function under the device lock and unwraps the joined reply. The function pairs
 * writeTrain with read_report, and COMMAND_INVALID from the latter is the signal to resend.
 * m_plainChannel is the state that outlives a command: it is switched on a refusal and read by the
 * next plain write.
 */
#include "APIs/BaseAPIEx/BaseAPIEx_HIDEWallet.h"

#include <new>


BaseAPIEx_HIDEWallet::BaseAPIEx_HIDEWallet() {
    m_protocal.reset(new (std::nothrow) CmdProtocal_HIDEWallet);
}

BaseAPIEx_HIDEWallet::BaseAPIEx_HIDEWallet(uint8_t trailingRead) : BaseAPIEx_HidTrain(trailingRead) {
    m_protocal.reset(new (std::nothrow) CmdProtocal_HIDEWallet);
}

BaseAPIEx_HIDEWallet::~BaseAPIEx_HIDEWallet() = default;

uint32_t BaseAPIEx_HIDEWallet::switchPalinChannelID() {
    m_plainChannel = m_plainChannel == kFirstPlainChannel ? kOtherPlainChannel : kFirstPlainChannel;
    return OK;
}

// Runs before any report is moved, so that the layout and the status index can be used unchecked
// afterwards. The direction picks which header is measured.
uint32_t BaseAPIEx_HIDEWallet::checkRecord(const ProtocalParam_HIDEWallet* param, bool sending) {
    if (param == nullptr || param->m_sendHeader == nullptr) return ARGUMENTBAD;
    const HidReportTrain::Layout layout = sending
        ? HidReportTrain::Layout{param->m_sendHeader, param->m_sendHeaderLen, param->m_reportSize}
        : HidReportTrain::Layout{param->m_recvHeader, param->m_recvHeaderLen, param->m_reportSize};
    if (!HidReportTrain::FitsLayout(layout, kFirstReportBytes)) return ARGUMENTBAD;
    // The index counts from the start of the report: with a report size of 64, 63 is the last one
    // accepted.
    if (!sending && param->m_statusIndex >= param->m_reportSize) return ARGUMENTBAD;
    return OK;
}

uint32_t BaseAPIEx_HIDEWallet::write_report(void* handle, const _cosDeviceContext* settings,
                                            const CmdCryptParam* crypt, const ProtocalParam_HIDEWallet* param,
                                            const uint8_t* data, uint64_t len) {
    // Kept out of writeTrain because sendCommand also writes through that, after runCommand has
    // started the command and again for the resend.
    startCommand(handle);
    return writeTrain(handle, settings, crypt, param, data, len);
}

uint32_t BaseAPIEx_HIDEWallet::writeTrain(void* handle, const _cosDeviceContext* settings,
                                          const CmdCryptParam* crypt, const ProtocalParam_HIDEWallet* param,
                                          const uint8_t* data, uint64_t len) {
    if (data == nullptr) return ARGUMENTBAD;
    uint32_t rc = checkRecord(param, true);
    if (rc != OK) return rc;
    _deviceContext ctx;
    rc = reportContext(settings, Phase::Output, param->m_timeout, &ctx);
    if (rc != OK) return rc;
    // Looked up on each write, so a resend after switchPalinChannelID picks up the new plain
    // channel without the frame being wrapped again.
    const uint8_t channel = crypt != nullptr ? crypt->m_channel : m_plainChannel;
    return HidReportTrain::Write(handle, &ctx, {param->m_sendHeader, param->m_sendHeaderLen, param->m_reportSize},
                                 std::span<const uint8_t>(&channel, 1), data, len);
}

uint32_t BaseAPIEx_HIDEWallet::read_report(void* handle, const _cosDeviceContext* settings,
                                           const CmdCryptParam* /*crypt*/, const ProtocalParam_HIDEWallet* param,
                                           uint8_t* out, uint64_t* outLen) {
    if (outLen == nullptr) return ARGUMENTBAD;
    uint32_t rc = checkRecord(param, false);
    if (rc != OK) return rc;
    _deviceContext ctx;
    rc = reportContext(settings, Phase::Input, param->m_timeout, &ctx);
    if (rc != OK) return rc;
    // There is no filter byte: every non-empty first report is taken.
    const uint64_t statusAt = param->m_statusIndex;
    // The first report is always taken, and the return code carries the refusal. A report too
    // short to reach the status byte counts as OK: with index 5 and 5 bytes received, nothing is
    // compared.
    const auto status = [statusAt](const uint8_t* report, uint64_t received, HidReportTrain::FirstReport* verdict) {
        *verdict = HidReportTrain::FirstReport::Take;
        const bool wrongChannel = received > statusAt && report[statusAt] == kWrongChannelStatus;
        return static_cast<uint32_t>(wrongChannel ? COMMAND_INVALID : OK);
    };
    return HidReportTrain::Read(handle, &ctx, {param->m_recvHeader, param->m_recvHeaderLen, param->m_reportSize},
                                kFirstReportBytes, status, param->m_trailingRead != 0, out, outLen);
}

uint32_t BaseAPIEx_HIDEWallet::sendCommand(void* handle, const _cosDeviceContext* settings,
                                           const CmdCryptParam* crypt, const CmdControlParam* /*control*/,
                                           ProtocalParam_HIDEWallet* param, const CmdSet* request, CmdSet* reply) {
    // The constructor's override is written into the caller's record and stays there after the
    // call.
    if (param != nullptr && m_overrideTrailingRead != 0) param->m_trailingRead = m_trailingReadValue;
    // A null param passes here with time-out 0 and is turned down by checkRecord inside
    // writeTrain, before a report is written.
    return runCommand(handle, settings, param != nullptr ? param->m_timeout : 0, crypt, param, request, reply,
                      [&](const uint8_t* frame, uint64_t frameLen, uint8_t* out, uint64_t* outLen) {
                          // read_report reuses *outLen for the reply length, so the capacity is
                          // saved for a second read.
                          const uint64_t capacity = *outLen;
                          uint32_t rc = writeTrain(handle, settings, crypt, param, frame, frameLen);
                          if (rc != OK) return rc;
                          rc = read_report(handle, settings, crypt, param, out, outLen);
                          // Success and every other failure end the train here; only the
                          // wrong-channel code goes on to the resend.
                          if (rc != COMMAND_INVALID) return rc;
                          // Only a plain command was on the plain channel: an
                          // encrypted one went on the session's channel, which
                          // says nothing about it.
                          if (crypt == nullptr) switchPalinChannelID();
                          // The same frame goes out again through writeTrain, not write_report,
                          // which would start a new command.
                          rc = writeTrain(handle, settings, crypt, param, frame, frameLen);
                          if (rc != OK) return rc;
                          *outLen = capacity;
                          // This result is final. If a plain command on 0xD0 is refused, it is
                          // resent on 0xC0; a second refusal returns COMMAND_INVALID and leaves
                          // 0xC0 for the next command, whose own refusal would switch back to
                          // 0xD0.
                          return read_report(handle, settings, crypt, param, out, outLen);
                      });
}

uint32_t BaseAPIEx_HIDEWallet::sendOutput(void*, const _cosDeviceContext*, const CmdCryptParam*,
                                          const CmdControlParam*, ProtocalParam_HIDEWallet*, const CmdSet*) {
    return NOT_SUPPORTED;
}

uint32_t BaseAPIEx_HIDEWallet::sendInput(void*, const _cosDeviceContext*, const CmdCryptParam*,
                                         const CmdControlParam*, ProtocalParam_HIDEWallet*, CmdSet*) {
    return NOT_SUPPORTED;
}
