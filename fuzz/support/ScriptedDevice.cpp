#include "ScriptedDevice.h"

#include <algorithm>
#include <cstring>

#include "DeviceIo/DeviceContext.h"
#include "DeviceIo/DeviceIoRet.h"
#include "FuzzCheck.h"
#include "Protocols/CmdSet.h"

const uint32_t ScriptedDevice::kFailureCode = DeviceIoRet::COMMUNICATE_FAIL;

namespace {
// Exchanges pause a millisecond after an empty read; one empty packet
// reaches that path without slowing the fuzzer down.
constexpr size_t kMaxEmptyPackets = 1;
// Reads of an owed answer at most, as the transports bound them.
constexpr size_t kMaxOwedReads = 256;
}  // namespace

ScriptedDevice::ScriptedDevice(Mode mode) : m_mode(mode) { m_handle.transport = this; }

void ScriptedDevice::addReply(std::vector<uint8_t> bytes) {
    m_scripted += bytes.size();
    m_replies.push_back({DeviceIoRet::OK, std::move(bytes)});
}

void ScriptedDevice::addFailure(uint32_t transportCode) { m_replies.push_back({transportCode, {}}); }

void ScriptedDevice::loadPackets(FuzzReader& input, size_t maxPackets) {
    size_t empty = 0;
    while (input.remaining() > 0 && m_replies.size() < maxPackets) {
        const uint8_t tag = input.u8();
        if (tag == kFailureTag) {
            addFailure(kFailureCode);
            continue;
        }
        std::vector<uint8_t> packet = tag == kLongPacketTag ? input.longRun() : input.bytes(tag);
        if (packet.empty() && ++empty > kMaxEmptyPackets) continue;
        addReply(std::move(packet));
    }
}

void ScriptedDevice::setStream(std::vector<uint8_t> bytes) {
    m_scripted = bytes.size();
    m_stream = std::move(bytes);
    m_streamAt = 0;
}

uint32_t ScriptedDevice::sendCmd(const unsigned char* in, uint32_t inLen, unsigned char* out, uint32_t* outLen) {
    // No exchange hands a transport more than one frame buffer.
    FUZZ_CHECK(inLen <= kCmdFrameBufferSize);
    if (in != nullptr && inLen > 0 && m_owed) {
        m_owed = false;
        m_streamAt = m_stream.size();
        for (size_t reads = 0; reads < kMaxOwedReads && !m_replies.empty(); ++reads) {
            const bool failed = m_replies.front().code != DeviceIoRet::OK;
            m_replies.pop_front();
            if (failed) break;
        }
    }
    if (in != nullptr && inLen > 0) m_writes.emplace_back(in, in + inLen);
    if (out == nullptr || outLen == nullptr) return DeviceIoRet::OK;
    FUZZ_CHECK(*outLen <= kCmdFrameBufferSize);

    if (m_mode == Mode::Stream) {
        // A quiet line: the reader's time-out.
        if (m_streamAt == m_stream.size()) return DeviceIoRet::TIMEOUT;
        const size_t take = std::min<size_t>(*outLen, m_stream.size() - m_streamAt);
        std::memcpy(out, m_stream.data() + m_streamAt, take);
        m_streamAt += take;
        m_served += take;
        *outLen = static_cast<uint32_t>(take);
        return DeviceIoRet::OK;
    }

    if (m_replies.empty()) return DeviceIoRet::TIMEOUT;
    Reply reply = std::move(m_replies.front());
    m_replies.pop_front();
    if (reply.code != DeviceIoRet::OK) return reply.code;
    const size_t take = std::min<size_t>(*outLen, reply.bytes.size());
    if (take > 0) std::memcpy(out, reply.bytes.data(), take);
    m_served += take;
    *outLen = static_cast<uint32_t>(take);
    return DeviceIoRet::OK;
}

extern "C" uint32_t DeviceIo_SendCmd_Ex(DeviceIoHandle* handle, const _deviceContext* ctx, const unsigned char* in,
                                        uint32_t inLen, unsigned char* out, uint32_t* outLen) {
    FUZZ_CHECK(handle != nullptr && handle->transport != nullptr);
    // A write-only transfer reads nothing, as the transports do, whatever
    // buffer comes with it.
    if (ctx != nullptr && ctx->mode == kDevCtxModeWriteOnly) {
        out = nullptr;
        outLen = nullptr;
    }
    return static_cast<ScriptedDevice*>(handle->transport)->sendCmd(in, inLen, out, outLen);
}

extern "C" uint32_t DeviceIo_MarkAnswerOwed(DeviceIoHandle* handle, uint32_t, uint64_t) {
    FUZZ_CHECK(handle != nullptr && handle->transport != nullptr);
    static_cast<ScriptedDevice*>(handle->transport)->markOwed();
    return DeviceIoRet::OK;
}

// The scripted device answers each write at once: where a command starts
// changes nothing for it.
extern "C" uint32_t DeviceIo_StartCommand(DeviceIoHandle* handle) {
    FUZZ_CHECK(handle != nullptr && handle->transport != nullptr);
    return DeviceIoRet::OK;
}

// Tear-down of a device family disconnects; the scripted device owns its
// handle and stays.
extern "C" uint32_t DeviceIo_DisConnect_Ex(DeviceIoHandle* handle, const _deviceContext*) {
    FUZZ_CHECK(handle != nullptr && handle->transport != nullptr);
    return DeviceIoRet::OK;
}

// The reader reset of the CCID exchange: the next scripted answer is the
// answer to reset.
extern "C" uint32_t DeviceIo_Reset_Ex(DeviceIoHandle* handle, const _deviceContext*, unsigned char* out,
                                      uint32_t* outLen) {
    FUZZ_CHECK(handle != nullptr && handle->transport != nullptr);
    return static_cast<ScriptedDevice*>(handle->transport)->sendCmd(nullptr, 0, out, outLen);
}
