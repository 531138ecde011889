#include "APIs/BaseAPIEx/BaseAPIEx_HIDKey.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>

#include "APIs/BaseAPIEx/ExchangeTrace.h"
#include "DeviceIo/CommUtility/CommLockGuard.h"
#include "DeviceIo/CommUtility/CommUtil.h"
#include "DeviceIo/DeviceIo.h"

namespace {

// Header bytes of a report a trace dump shows: the header, the filter byte,
// the length or sequence byte. Command and reply data are blanked.
uint64_t visibleHead(const ProtocalParam_HIDKey& param, uint64_t headerLen, bool first) {
    return headerLen + (first ? (param.m_useFilterByte != 0 ? 1 : 0) + 2 : 1);
}

}  // namespace

BaseAPIEx_HIDKey::BaseAPIEx_HIDKey() : m_overrideTrailingRead(0), m_trailingReadValue(0) {
    m_protocal.reset(new (std::nothrow) CmdProtocal_HIDKey);
}

BaseAPIEx_HIDKey::BaseAPIEx_HIDKey(uint8_t trailingRead) : m_overrideTrailingRead(1), m_trailingReadValue(trailingRead) {
    m_protocal.reset(new (std::nothrow) CmdProtocal_HIDKey);
}

BaseAPIEx_HIDKey::~BaseAPIEx_HIDKey() {
    if (m_lock != nullptr) CommUtil_Mutex_Destroy(m_lock);
}

uint32_t BaseAPIEx_HIDKey::initCommunicateMutex(const uint8_t* name, uint64_t len) {
    if (name == nullptr && len != 0) return ARGUMENTBAD;
    const char* text = reinterpret_cast<const char*>(name);
    // The device name, at most 512 bytes and up to its end.
    const size_t length = text == nullptr ? 0 : strnlen(text, static_cast<size_t>(std::min(len, kMaxLockNameSource)));
    std::string lockName;
    try {
        std::string source(text == nullptr ? "" : text, length);
        // A name with two '&' is named from its second '&' on.
        size_t from = 0;
        const size_t firstAmp = source.find('&');
        if (firstAmp != std::string::npos) {
            const size_t secondAmp = source.find('&', firstAmp + 1);
            if (secondAmp != std::string::npos) from = secondAmp;
        }
        lockName = std::string(kLockPrefix) + source.substr(from);
    } catch (const std::bad_alloc&) {
        return HOST_MEMORY;
    }
    if (m_lock != nullptr) {
        CommUtil_Mutex_Destroy(m_lock);
        m_lock = nullptr;
        m_lockName.clear();
    }
    const uint32_t rc = CommUtil_Mutex_Init(lockName.c_str(), &m_lock);
    if (rc != 0) {
        m_lock = nullptr;
        return COSCommon_CommUtilRetConvert(rc);
    }
    m_lockName.swap(lockName);
    return OK;
}

uint32_t BaseAPIEx_HIDKey::checkRecord(const ProtocalParam_HIDKey* param, bool sending) {
    if (param == nullptr || param->m_sendHeader == nullptr) return ARGUMENTBAD;
    if (!sending && param->m_recvHeader == nullptr) return ARGUMENTBAD;
    const uint64_t size = param->m_reportSize;
    if (size > kCmdFrameBufferSize) return ARGUMENTBAD;
    const uint64_t filter = param->m_useFilterByte != 0 ? 1 : 0;
    // The first report holds the header, the filter byte, two length bytes
    // and at least one byte of data; so does every further one after its
    // header and sequence byte.
    const uint64_t header = sending ? param->m_sendHeaderLen : param->m_recvHeaderLen;
    if (header > size || size - header < std::max<uint64_t>(filter, 1) + 3) return ARGUMENTBAD;
    if (!sending && filter != 0 && param->m_filterIndex >= size) return ARGUMENTBAD;
    return OK;
}

uint32_t BaseAPIEx_HIDKey::write_report(void* handle, const _cosDeviceContext* settings,
                                        const ProtocalParam_HIDKey* param, const uint8_t* data, uint64_t len) {
    if (data == nullptr) return ARGUMENTBAD;
    uint32_t rc = checkRecord(param, true);
    if (rc != OK) return rc;
    // T has 16 bits: a longer command would go out with a cut length.
    if (len > kMaxTrainBytes) return DATA_LEN_ERROR;
    _deviceContext ctx;
    rc = makeContext(settings, Phase::Output, &ctx);
    if (rc != OK) return rc;
    ctx.timeoutValid = 1;
    ctx.timeout = param->m_timeout;

    const uint64_t size = param->m_reportSize;
    const uint64_t h = param->m_sendHeaderLen;
    std::unique_ptr<uint8_t[]> report(new (std::nothrow) uint8_t[size]);
    if (!report) return HOST_MEMORY;
    uint64_t sent = 0;
    uint8_t sequence = 0;
    bool first = true;
    do {
        std::memset(report.get(), 0, size);
        std::memcpy(report.get(), param->m_sendHeader, h);
        uint64_t at = h;
        if (first) {
            if (param->m_useFilterByte != 0) report[at++] = param->m_filterByte;
            report[at++] = static_cast<uint8_t>(len >> 8);
            report[at++] = static_cast<uint8_t>(len);
        } else {
            report[at++] = sequence++;
        }
        // Every report is filled to its end: the first carries S - h - 2 - f
        // command bytes (57 with the defaults, f the filter byte), each
        // further one S - h - 1, as the replies are cut.
        const uint64_t room = size - at;
        const uint64_t part = std::min(len - sent, room);
        if (part > 0) std::memcpy(report.get() + at, data + sent, part);
        sent += part;
        EXCHANGE_TRACE_FRAME("send data", report.get(), size, visibleHead(*param, h, first));
        const uint32_t io = DeviceIo_SendCmd_Ex(static_cast<DeviceIoHandle*>(handle), &ctx, report.get(),
                                                static_cast<uint32_t>(size), nullptr, nullptr);
        EXCHANGE_TRACE_CODE("DeviceIo_SendCmd_Ex", COSCommon_GetDeviceReturnString(io));
        if (io != 0) return COSCommon_DeviceIoRetConvert(io);
        first = false;
    } while (sent < len);
    return OK;
}

uint32_t BaseAPIEx_HIDKey::readOneReport(void* handle, const _deviceContext* ctx, const ProtocalParam_HIDKey& param,
                                         bool first, uint8_t* report, uint64_t* received) {
    const uint64_t size = param.m_reportSize;
    for (unsigned attempt = 0; attempt < kMaxReadsPerReport; ++attempt) {
        std::memset(report, 0, size);
        uint32_t length = static_cast<uint32_t>(size);
        const uint32_t io =
            DeviceIo_SendCmd_Ex(static_cast<DeviceIoHandle*>(handle), ctx, nullptr, 0, report, &length);
        EXCHANGE_TRACE_CODE("DeviceIo_SendCmd_Ex", COSCommon_GetDeviceReturnString(io));
        if (io != 0) return COSCommon_DeviceIoRetConvert(io);
        if (length > size) return RECEIVE_DATA_INVALID;
        if (length == 0) {
            CommUtil_Sleep(kEmptyReadSleepMs);
            continue;
        }
        EXCHANGE_TRACE_FRAME("recv data", report, length, visibleHead(param, param.m_recvHeaderLen, first));
        // Reports of another channel are not ours.
        if (first && param.m_useFilterByte != 0 &&
            (length <= param.m_filterIndex || report[param.m_filterIndex] != param.m_filterByte)) {
            continue;
        }
        *received = length;
        return OK;
    }
    return DEV_TIMEOUT;
}

uint32_t BaseAPIEx_HIDKey::read_report(void* handle, const _cosDeviceContext* settings,
                                       const ProtocalParam_HIDKey* param, uint8_t* out, uint64_t* outLen) {
    if (outLen == nullptr) return ARGUMENTBAD;
    uint32_t rc = checkRecord(param, false);
    if (rc != OK) return rc;
    _deviceContext ctx;
    rc = makeContext(settings, Phase::Input, &ctx);
    if (rc != OK) return rc;
    ctx.timeoutValid = 1;
    ctx.timeout = param->m_timeout;

    const uint64_t size = param->m_reportSize;
    const uint64_t g = param->m_recvHeaderLen;
    const uint64_t f = param->m_useFilterByte != 0 ? 1 : 0;
    std::unique_ptr<uint8_t[]> report(new (std::nothrow) uint8_t[size]);
    if (!report) return HOST_MEMORY;
    auto ownHeader = [&](uint64_t received) {
        return received >= g && std::memcmp(report.get(), param->m_recvHeader, g) == 0;
    };

    uint64_t received = 0;
    rc = readOneReport(handle, &ctx, *param, true, report.get(), &received);
    if (rc != OK) return rc;
    if (!ownHeader(received)) return NOT_SUPPORTED;
    if (received < g + f + 2) return RECEIVE_DATA_INVALID;
    const uint64_t total = static_cast<uint64_t>(report[g + f] << 8 | report[g + f + 1]);
    if (out != nullptr && total > *outLen) return BUFFER_TOO_SMALL;
    uint64_t at = g + f + 2;
    uint64_t copied = 0;
    for (;;) {
        const uint64_t part = std::min(total - copied, size - at);
        // A short report does not hold the bytes it should carry.
        if (received < at + part) return RECEIVE_DATA_INVALID;
        if (out != nullptr && part > 0) std::memcpy(out + copied, report.get() + at, part);
        copied += part;
        if (copied >= total) break;
        rc = readOneReport(handle, &ctx, *param, false, report.get(), &received);
        if (rc != OK) return rc;
        if (!ownHeader(received)) return NOT_SUPPORTED;
        at = g + 1;  // after the sequence byte, which is not checked
    }
    if (param->m_trailingRead != 0) {
        uint32_t length = static_cast<uint32_t>(size);
        const uint32_t io =
            DeviceIo_SendCmd_Ex(static_cast<DeviceIoHandle*>(handle), &ctx, nullptr, 0, report.get(), &length);
        EXCHANGE_TRACE_CODE("DeviceIo_SendCmd_Ex", COSCommon_GetDeviceReturnString(io));
        if (io != 0) return COSCommon_DeviceIoRetConvert(io);
    }
    *outLen = total;
    return OK;
}

uint32_t BaseAPIEx_HIDKey::sendCommand(void* handle, const _cosDeviceContext* settings, const CmdCryptParam* crypt,
                                       const CmdControlParam* /*control*/, ProtocalParam_HIDKey* param,
                                       const CmdSet* request, CmdSet* reply) {
    if (!m_protocal) return ARGUMENTBAD;
    if (param != nullptr && m_overrideTrailingRead != 0) param->m_trailingRead = m_trailingReadValue;
    // Without the device's named lock (set-up has not run) the object's own
    // lock still keeps the trains of two commands apart.
    std::lock_guard<std::recursive_mutex> command(m_commandMutex);
    CommLockGuard guard(m_lock);
    uint32_t rc = guard.lock();
    if (rc != 0) return COSCommon_CommUtilRetConvert(rc);
    FrameBuffer frame;
    uint64_t frameLen = 0;
    rc = wrapInto(crypt, param, request, frame, &frameLen);
    EXCHANGE_TRACE_CODE("wrapCmd", COSCommon_GetCOSReturnString(rc));
    if (rc != OK) return rc;
    rc = write_report(handle, settings, param, frame.data(), frameLen);
    if (rc != OK) return rc;
    FrameBuffer received;
    if (!received.valid()) return HOST_MEMORY;
    uint64_t receivedLen = FrameBuffer::size();
    rc = read_report(handle, settings, param, received.data(), &receivedLen);
    if (rc != OK) return rc;
    rc = m_protocal->unwrapCmd(crypt, param, received.data(), receivedLen, reply);
    EXCHANGE_TRACE_CODE("unwrapCmd", COSCommon_GetCOSReturnString(rc));
    return rc;
}

uint32_t BaseAPIEx_HIDKey::sendOutput(void*, const _cosDeviceContext*, const CmdCryptParam*, const CmdControlParam*,
                                      ProtocalParam_HIDKey*, const CmdSet*) {
    return NOT_SUPPORTED;
}

uint32_t BaseAPIEx_HIDKey::sendInput(void*, const _cosDeviceContext*, const CmdCryptParam*, const CmdControlParam*,
                                     ProtocalParam_HIDKey*, CmdSet*) {
    return NOT_SUPPORTED;
}
