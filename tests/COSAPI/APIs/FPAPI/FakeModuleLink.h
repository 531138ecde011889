// A module on a fake transport, registered as a user device type: it reads
// the frames the library writes with its own decoder (vendor-tag head, module
// frame, CRC-16/KERMIT from the test-side codec), hands each module command
// to the test's handler and frames the handler's answer. It records every
// command with the time-out the exchange gave the transport.
//
// Two shapes: the vendor-tag link answers within the same transport call;
// the serial link keeps a receive queue that the exchange reads a few bytes at a time,
// and frames can be queued without a command (pushed status).
#pragma once

#include <cstdint>
#include <cstring>
#include <deque>
#include <functional>
#include <vector>

#include "COSAPI/Protocols/SimModuleFrame.h"
#include "DeviceIo/DeviceIo.h"
#include "DeviceIo/DeviceIoRet.h"

namespace fake {

using Bytes = std::vector<uint8_t>;

struct Command {
    uint8_t code;
    Bytes data;
    uint64_t timeoutMs;  // 0 when the context carried none
};

// Answer payload: the status byte and the reply data; empty means silence.
using Handler = std::function<Bytes(uint8_t code, const Bytes& data)>;

class ModuleLink {
public:
    // vendorTag: frames travel inside "TRVX" C0 heads, one call per command.
    ModuleLink(uint32_t devType, bool vendorTag) : m_devType(devType), m_vendorTag(vendorTag) {
        s_current = this;
        const DevFuncList funcs = {nullptr, &ModuleLink::Connect, &ModuleLink::DisConnect, &ModuleLink::SendCmd,
                                   nullptr};
        DeviceIo_AddUserDeviceType(devType, &funcs);
        DeviceIoEnumRecord record{};
        record.devType = devType;
        std::strcpy(record.path, "fake-module");
        DeviceIo_Connect_Ex(&record, nullptr, &m_handle);
    }
    ~ModuleLink() {
        if (m_handle != nullptr) DeviceIo_DisConnect_Ex(m_handle, nullptr);
        DeviceIo_DeleteUserDeviceType(m_devType);
        s_current = nullptr;
    }
    ModuleLink(const ModuleLink&) = delete;
    ModuleLink& operator=(const ModuleLink&) = delete;

    void* handle() const { return m_handle; }
    void setHandler(Handler handler) { m_handler = std::move(handler); }
    const std::vector<Command>& commands() const { return m_commands; }
    void clear() { m_commands.clear(); }
    // A frame the module sends by itself.
    void push(const Bytes& payload) {
        const Bytes frame = sim::Frame(payload, 0);
        m_rx.insert(m_rx.end(), frame.begin(), frame.end());
    }

private:
    static uint32_t Connect(const char*, const _cosDeviceContext*, void** transport) {
        *transport = s_current;
        return DeviceIoRet::OK;
    }
    static uint32_t DisConnect(void*, const _deviceContext*) { return DeviceIoRet::OK; }

    // The module frame's payload, or false for anything malformed.
    static bool DecodeFrame(const uint8_t* f, size_t n, Bytes* payload) {
        if (n < 10 || f[0] != 0xEF || f[1] != 0x01) return false;
        const size_t len = static_cast<size_t>(f[6] << 8 | f[7]);
        if (n != len + 10) return false;
        payload->assign(f + 8, f + 8 + len);
        const uint16_t crc = sim::Crc16(payload->data(), len);
        return f[8 + len] == (crc >> 8) && f[9 + len] == (crc & 0xFF);
    }

    Bytes Answer(const Bytes& payload, const _deviceContext* ctx) {
        if (payload.empty()) return {};
        const Bytes data(payload.begin() + 1, payload.end());
        m_commands.push_back({payload[0], data, ctx != nullptr && ctx->timeoutValid ? ctx->timeout : 0});
        return m_handler ? m_handler(payload[0], data) : Bytes{0x00};
    }

    static uint32_t SendCmd(void* transport, const _deviceContext* ctx, const unsigned char* in, uint32_t inLen,
                            unsigned char* out, uint32_t* outLen) {
        auto* self = static_cast<ModuleLink*>(transport);
        return self->m_vendorTag ? self->VendorTag(ctx, in, inLen, out, outLen)
                                 : self->Serial(ctx, in, inLen, out, outLen);
    }

    uint32_t VendorTag(const _deviceContext* ctx, const unsigned char* in, uint32_t inLen, unsigned char* out,
                       uint32_t* outLen) {
        Bytes payload;
        if (inLen < 7 || std::memcmp(in, "TRVX\xC0", 5) != 0 || !DecodeFrame(in + 7, inLen - 7, &payload)) {
            return DeviceIoRet::COMMUNICATE_FAIL;
        }
        const Bytes answer = Answer(payload, ctx);
        if (answer.empty()) return DeviceIoRet::TIMEOUT;
        const Bytes body = sim::Frame(answer, 0);
        const size_t total = body.size() + 7;
        if (out == nullptr || outLen == nullptr || *outLen < total) return DeviceIoRet::COMMUNICATE_FAIL;
        const uint8_t head[7] = {'T', 'R', 'V', 'X', 0xC0, static_cast<uint8_t>(body.size() >> 8),
                                 static_cast<uint8_t>(body.size())};
        std::memcpy(out, head, 7);
        std::memcpy(out + 7, body.data(), body.size());
        *outLen = static_cast<uint32_t>(total);
        return DeviceIoRet::OK;
    }

    uint32_t Serial(const _deviceContext* ctx, const unsigned char* in, uint32_t inLen, unsigned char* out,
                    uint32_t* outLen) {
        const uint32_t mode = ctx != nullptr ? ctx->mode : 0;
        if (mode != kDevCtxModeReadOnly && in != nullptr && inLen > 0) {
            Bytes payload;
            if (!DecodeFrame(in, inLen, &payload)) return DeviceIoRet::COMMUNICATE_FAIL;
            const Bytes answer = Answer(payload, ctx);
            if (!answer.empty()) push(answer);
        }
        if (mode == kDevCtxModeWriteOnly) return DeviceIoRet::OK;
        if (m_rx.empty()) {
            // The listener's time-out is recorded like a command's.
            m_listenTimeouts.push_back(ctx != nullptr && ctx->timeoutValid ? ctx->timeout : 0);
            return DeviceIoRet::TIMEOUT;
        }
        const size_t n = std::min<size_t>(*outLen, m_rx.size());
        for (size_t i = 0; i < n; ++i) {
            out[i] = m_rx.front();
            m_rx.pop_front();
        }
        *outLen = static_cast<uint32_t>(n);
        return DeviceIoRet::OK;
    }

public:
    std::vector<uint64_t> m_listenTimeouts;

private:
    static inline ModuleLink* s_current = nullptr;
    uint32_t m_devType;
    bool m_vendorTag;
    DeviceIoHandle* m_handle = nullptr;
    Handler m_handler;
    std::vector<Command> m_commands;
    std::deque<uint8_t> m_rx;
};

}  // namespace fake
