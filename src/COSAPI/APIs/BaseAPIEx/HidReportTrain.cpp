#include "APIs/BaseAPIEx/HidReportTrain.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

#include "APIs/BaseAPIEx/ExchangeTrace.h"
#include "COSCommon.h"
#include "DeviceIo/CommUtility/CommUtil.h"
#include "DeviceIo/CommUtility/OpenSslPtr.h"
#include "DeviceIo/DeviceIo.h"
#include "Protocols/CmdSet.h"

namespace HidReportTrain {

namespace {

// One report read; empty reads are repeated. first: the check decides, and
// *refused tells its own code from the others.
uint32_t readOne(void* handle, const _deviceContext* ctx, const Layout& layout, uint64_t firstBytes,
                 const FirstReportCheck* check, uint8_t* report, uint64_t* received, bool* refused) {
    const uint64_t size = layout.reportSize;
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
        // Header bytes of a report a trace shows; the data is blanked.
        const uint64_t visible = layout.headerLen + (check != nullptr ? firstBytes + 2 : 1);
        EXCHANGE_TRACE_FRAME("recv data", report, length, visible);
        if (check != nullptr) {
            FirstReport verdict = FirstReport::Take;
            const uint32_t rc = (*check)(report, length, &verdict);
            if (rc != OK) {
                *refused = true;
                return rc;
            }
            if (verdict == FirstReport::Skip) continue;
        }
        *received = length;
        return OK;
    }
    return DEV_TIMEOUT;
}

}  // namespace

bool FitsLayout(const Layout& layout, uint64_t firstBytes) {
    const uint64_t size = layout.reportSize;
    if (layout.header == nullptr || size > kCmdFrameBufferSize || layout.headerLen > size) return false;
    return size - layout.headerLen >= std::max<uint64_t>(firstBytes, 1) + 3;
}

uint32_t Write(void* handle, const _deviceContext* ctx, const Layout& layout, std::span<const uint8_t> firstBytes,
               const uint8_t* data, uint64_t len) {
    if (data == nullptr || !FitsLayout(layout, firstBytes.size())) return ARGUMENTBAD;
    if (len > kMaxTrainBytes) return DATA_LEN_ERROR;
    const uint64_t size = layout.reportSize;
    const uint64_t h = layout.headerLen;
    commcrypto::WipedBytes report = commcrypto::NewWipedBytes(size);
    if (!report) return HOST_MEMORY;
    uint64_t sent = 0;
    uint8_t sequence = 0;
    bool first = true;
    do {
        std::memset(report.get(), 0, size);
        std::memcpy(report.get(), layout.header, h);
        uint64_t at = h;
        if (first) {
            if (!firstBytes.empty()) std::memcpy(report.get() + at, firstBytes.data(), firstBytes.size());
            at += firstBytes.size();
            report[at++] = static_cast<uint8_t>(len >> 8);
            report[at++] = static_cast<uint8_t>(len);
        } else {
            report[at++] = sequence++;
        }
        // Every report is filled to its end, as the replies are cut.
        const uint64_t part = std::min(len - sent, size - at);
        if (part > 0) std::memcpy(report.get() + at, data + sent, part);
        sent += part;
        EXCHANGE_TRACE_FRAME("send data", report.get(), size, at);
        const uint32_t io = DeviceIo_SendCmd_Ex(static_cast<DeviceIoHandle*>(handle), ctx, report.get(),
                                                static_cast<uint32_t>(size), nullptr, nullptr);
        EXCHANGE_TRACE_CODE("DeviceIo_SendCmd_Ex", COSCommon_GetDeviceReturnString(io));
        if (io != 0) return COSCommon_DeviceIoRetConvert(io);
        first = false;
    } while (sent < len);
    return OK;
}

namespace {

// The train of Read; *began once a report of the answer came, *refused
// when the first-report check refused it.
uint32_t readTrain(void* handle, const _deviceContext* ctx, const Layout& layout, uint64_t firstBytes,
                   const FirstReportCheck& check, bool trailingRead, uint8_t* out, uint64_t* outLen, bool* began,
                   bool* refused) {
    const uint64_t size = layout.reportSize;
    const uint64_t g = layout.headerLen;
    commcrypto::WipedBytes report = commcrypto::NewWipedBytes(size);
    if (!report) return HOST_MEMORY;
    auto ownHeader = [&](uint64_t received) {
        return received >= g && std::memcmp(report.get(), layout.header, g) == 0;
    };

    uint64_t received = 0;
    uint32_t rc = readOne(handle, ctx, layout, firstBytes, &check, report.get(), &received, refused);
    if (rc != OK) return rc;
    *began = true;
    if (!ownHeader(received)) return NOT_SUPPORTED;
    const uint64_t lengthAt = g + firstBytes;
    if (received < lengthAt + 2) return RECEIVE_DATA_INVALID;
    const uint64_t total = static_cast<uint64_t>(report[lengthAt] << 8 | report[lengthAt + 1]);
    if (out != nullptr && total > *outLen) return BUFFER_TOO_SMALL;
    uint64_t at = lengthAt + 2;
    uint64_t copied = 0;
    for (;;) {
        const uint64_t part = std::min(total - copied, size - at);
        if (received < at + part) return RECEIVE_DATA_INVALID;
        if (out != nullptr && part > 0) std::memcpy(out + copied, report.get() + at, part);
        copied += part;
        if (copied >= total) break;
        rc = readOne(handle, ctx, layout, firstBytes, nullptr, report.get(), &received, refused);
        if (rc != OK) return rc;
        if (!ownHeader(received)) return NOT_SUPPORTED;
        // Devices number their further reports their own way: the sequence
        // byte is skipped, not read.
        at = g + 1;
    }
    if (trailingRead) {
        uint32_t length = static_cast<uint32_t>(size);
        const uint32_t io =
            DeviceIo_SendCmd_Ex(static_cast<DeviceIoHandle*>(handle), ctx, nullptr, 0, report.get(), &length);
        EXCHANGE_TRACE_CODE("DeviceIo_SendCmd_Ex", COSCommon_GetDeviceReturnString(io));
        if (io != 0) return COSCommon_DeviceIoRetConvert(io);
        // Reports are all of one size: anything else is the rest of an
        // over-long report, and the real trailing report is still waiting.
        if (length != size) {
            DeviceIo_MarkAnswerOwed(static_cast<DeviceIoHandle*>(handle), kDeviceIoOwedRest,
                                    DevCtx_TransferTimeoutMs(ctx));
        }
    }
    *outLen = total;
    return OK;
}

}  // namespace

uint32_t Read(void* handle, const _deviceContext* ctx, const Layout& layout, uint64_t firstBytes,
              const FirstReportCheck& check, bool trailingRead, uint8_t* out, uint64_t* outLen) {
    if (outLen == nullptr || !FitsLayout(layout, firstBytes)) return ARGUMENTBAD;
    bool began = false;
    bool refused = false;
    const uint32_t rc = readTrain(handle, ctx, layout, firstBytes, check, trailingRead, out, outLen, &began, &refused);
    // Trains carry no tag. A failed report read before the answer began is
    // the transport's to account for, and the check's own verdict is the
    // caller's (it may repeat the command, which the answer then answers);
    // a report train that never came but as empty reports or reports of
    // others is owed whole, for as long as one report read waits, and once
    // the answer began, what it still sends is owed.
    if (rc == OK || refused) return rc;
    auto* device = static_cast<DeviceIoHandle*>(handle);
    if (began) {
        DeviceIo_MarkAnswerOwed(device, kDeviceIoOwedRest, DevCtx_TransferTimeoutMs(ctx));
    } else if (rc == DEV_TIMEOUT) {
        DeviceIo_MarkAnswerOwed(device, kDeviceIoOwedWhole, DevCtx_TransferTimeoutMs(ctx));
    }
    return rc;
}

}  // namespace HidReportTrain
