// Fake far sides for the HID report trains and the mass-storage module's
// vendor commands, registered as user device types. They read what the
// library writes with their own decoders, written from the wire formats:
//
// ReportLink: every write is one report; a complete train ("TRVX", filter
// byte, 16-bit length, data; further reports "TRVX", sequence byte, data) is
// joined and given to the train handler, whose answer is cut into reports
// of the same form and queued for the reads, followed by one trailing
// report. Tests may also queue raw reports and transport failures.
//
// DiskLink: a write carries [10][EF 01, 14 zeros][module frame]; a read
// request [10][EF 02, 14 zeros] gets the pending answer padded with zeros to
// the length asked for.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "DeviceIo/DeviceIo.h"
#include "DeviceIo/DeviceIoRet.h"

namespace fake {

using Bytes = std::vector<uint8_t>;

struct TransportCall {
    uint32_t mode;
    uint64_t timeoutMs;  // 0 when the context carried none
    Bytes written;
    uint32_t capacity;   // bytes the caller could take back
};

// One user device type served by a transport object of class T.
template <class T>
class Registration {
public:
    Registration(uint32_t devType, T* transport) : m_devType(devType) {
        s_current = transport;
        const DevFuncList funcs = {nullptr, &Registration::Connect, &Registration::DisConnect, &T::SendCmd, nullptr};
        DeviceIo_AddUserDeviceType(devType, &funcs);
        DeviceIoEnumRecord record{};
        record.devType = devType;
        std::strcpy(record.path, "fake-device");
        DeviceIo_Connect_Ex(&record, nullptr, &m_handle);
    }
    ~Registration() {
        if (m_handle != nullptr) DeviceIo_DisConnect_Ex(m_handle, nullptr);
        DeviceIo_DeleteUserDeviceType(m_devType);
        s_current = nullptr;
    }
    Registration(const Registration&) = delete;
    Registration& operator=(const Registration&) = delete;
    void* handle() const { return m_handle; }

private:
    static uint32_t Connect(const char*, const _cosDeviceContext*, void** transport) {
        *transport = s_current;
        return DeviceIoRet::OK;
    }
    static uint32_t DisConnect(void*, const _deviceContext*) { return DeviceIoRet::OK; }

    static inline T* s_current = nullptr;
    uint32_t m_devType;
    DeviceIoHandle* m_handle = nullptr;
};

inline uint64_t TimeoutOf(const _deviceContext* ctx) { return ctx != nullptr && ctx->timeoutValid ? ctx->timeout : 0; }

class ReportLink {
public:
    using TrainHandler = std::function<Bytes(const Bytes& command)>;
    // A queued read: a report, or a transport failure when code is not 0.
    struct Read {
        Bytes report;
        uint32_t code = 0;
    };

    explicit ReportLink(uint32_t devType) : m_registration(devType, this) {}
    void* handle() const { return m_registration.handle(); }

    // Report geometry of the device: size, header, channel byte.
    size_t reportSize = 64;
    std::string header = "TRVX";
    uint8_t channel = 0xC0;
    bool trailingReport = true;
    // Writes are only recorded, not read as trains.
    bool raw = false;

    void setTrainHandler(TrainHandler handler) { m_handler = std::move(handler); }
    void queue(Bytes report) { m_reads.push_back({std::move(report), 0}); }
    void queueFailure(uint32_t code) { m_reads.push_back({{}, code}); }
    // Cuts a reply into reports as the device sends them.
    std::vector<Bytes> replyTrain(const Bytes& reply) const {
        std::vector<Bytes> reports;
        Bytes first(header.begin(), header.end());
        first.push_back(channel);
        first.push_back(static_cast<uint8_t>(reply.size() >> 8));
        first.push_back(static_cast<uint8_t>(reply.size()));
        size_t taken = std::min(reply.size(), reportSize - first.size());
        first.insert(first.end(), reply.begin(), reply.begin() + static_cast<long>(taken));
        first.resize(reportSize, 0);
        reports.push_back(first);
        uint8_t sequence = 0;
        while (taken < reply.size()) {
            Bytes next(header.begin(), header.end());
            next.push_back(sequence++);
            const size_t part = std::min(reply.size() - taken, reportSize - next.size());
            next.insert(next.end(), reply.begin() + static_cast<long>(taken),
                        reply.begin() + static_cast<long>(taken + part));
            next.resize(reportSize, 0);
            reports.push_back(next);
            taken += part;
        }
        return reports;
    }

    const std::vector<TransportCall>& calls() const { return m_calls; }
    std::vector<TransportCall> writes() const { return only(kDevCtxModeWriteOnly); }
    std::vector<TransportCall> reads() const { return only(kDevCtxModeReadOnly); }
    // Every command train joined, in order.
    const std::vector<Bytes>& commands() const { return m_commands; }
    std::vector<uint64_t> commandTimeouts() const { return m_commandTimeouts; }
    size_t pendingReads() const { return m_reads.size(); }
    void clear() {
        m_calls.clear();
        m_commands.clear();
        m_commandTimeouts.clear();
    }

    static uint32_t SendCmd(void* transport, const _deviceContext* ctx, const unsigned char* in, uint32_t inLen,
                            unsigned char* out, uint32_t* outLen) {
        return static_cast<ReportLink*>(transport)->exchange(ctx, in, inLen, out, outLen);
    }

private:
    std::vector<TransportCall> only(uint32_t mode) const {
        std::vector<TransportCall> calls;
        for (const auto& c : m_calls) {
            if (c.mode == mode) calls.push_back(c);
        }
        return calls;
    }

    uint32_t exchange(const _deviceContext* ctx, const unsigned char* in, uint32_t inLen, unsigned char* out,
                      uint32_t* outLen) {
        const uint32_t mode = ctx != nullptr ? ctx->mode : 0;
        m_calls.push_back({mode, TimeoutOf(ctx), Bytes(in, in + (in != nullptr ? inLen : 0)),
                           outLen != nullptr ? *outLen : 0});
        if (mode == kDevCtxModeWriteOnly) return raw ? DeviceIoRet::OK : takeReport(Bytes(in, in + inLen), TimeoutOf(ctx));
        if (mode != kDevCtxModeReadOnly || out == nullptr || outLen == nullptr) return DeviceIoRet::ARGUMENTBAD;
        if (m_reads.empty()) return DeviceIoRet::TIMEOUT;
        const Read read = m_reads.front();
        m_reads.pop_front();
        if (read.code != 0) return read.code;
        const size_t n = std::min<size_t>(read.report.size(), *outLen);
        if (n > 0) std::memcpy(out, read.report.data(), n);
        *outLen = static_cast<uint32_t>(n);
        return DeviceIoRet::OK;
    }

    uint32_t takeReport(const Bytes& report, uint64_t timeoutMs) {
        const size_t h = header.size();
        if (report.size() != reportSize || std::memcmp(report.data(), header.data(), h) != 0) {
            return DeviceIoRet::COMMUNICATE_FAIL;
        }
        if (!m_inTrain) {
            if (report[h] != channel) return DeviceIoRet::COMMUNICATE_FAIL;
            m_expected = static_cast<size_t>(report[h + 1] << 8 | report[h + 2]);
            m_train.clear();
            m_sequence = 0;
            append(report, h + 3);
            m_trainTimeout = timeoutMs;
        } else {
            if (report[h] != m_sequence++) return DeviceIoRet::COMMUNICATE_FAIL;
            append(report, h + 1);
        }
        m_inTrain = m_train.size() < m_expected;
        if (!m_inTrain) {
            m_commands.push_back(m_train);
            m_commandTimeouts.push_back(m_trainTimeout);
            if (m_handler) {
                const Bytes reply = m_handler(m_train);
                if (!reply.empty()) {
                    for (auto& r : replyTrain(reply)) queue(r);
                    if (trailingReport) queue(Bytes(reportSize, 0));
                }
            }
        }
        return DeviceIoRet::OK;
    }

    void append(const Bytes& report, size_t from) {
        const size_t part = std::min(m_expected - m_train.size(), report.size() - from);
        m_train.insert(m_train.end(), report.begin() + static_cast<long>(from),
                       report.begin() + static_cast<long>(from + part));
    }

    Registration<ReportLink> m_registration;
    TrainHandler m_handler;
    std::deque<Read> m_reads;
    std::vector<TransportCall> m_calls;
    std::vector<Bytes> m_commands;
    std::vector<uint64_t> m_commandTimeouts;
    bool m_inTrain = false;
    size_t m_expected = 0;
    uint8_t m_sequence = 0;
    uint64_t m_trainTimeout = 0;
    Bytes m_train;
};

class DiskLink {
public:
    using FrameHandler = std::function<Bytes(const Bytes& frame)>;

    explicit DiskLink(uint32_t devType) : m_registration(devType, this) {}
    void* handle() const { return m_registration.handle(); }

    void setFrameHandler(FrameHandler handler) { m_handler = std::move(handler); }
    const std::vector<TransportCall>& calls() const { return m_calls; }
    // Module frames written, in order, with the write's time-out.
    const std::vector<Bytes>& frames() const { return m_frames; }
    const std::vector<uint64_t>& frameTimeouts() const { return m_frameTimeouts; }
    // Bytes each read phase asked for, in order.
    std::vector<uint32_t> readLengths() const {
        std::vector<uint32_t> lengths;
        for (const auto& c : m_calls) {
            if (c.mode == kDevCtxModeReadOnly) lengths.push_back(c.capacity);
        }
        return lengths;
    }
    void clear() {
        m_calls.clear();
        m_frames.clear();
        m_frameTimeouts.clear();
    }
    uint32_t failWith = 0;  // every call fails with this transport code when set

    static uint32_t SendCmd(void* transport, const _deviceContext* ctx, const unsigned char* in, uint32_t inLen,
                            unsigned char* out, uint32_t* outLen) {
        return static_cast<DiskLink*>(transport)->exchange(ctx, in, inLen, out, outLen);
    }

private:
    static bool block(const unsigned char* in, uint32_t inLen, uint8_t phase) {
        static const uint8_t zeros[14] = {};
        return in != nullptr && inLen >= 17 && in[0] == 0x10 && in[1] == 0xEF && in[2] == phase &&
               std::memcmp(in + 3, zeros, 14) == 0;
    }

    uint32_t exchange(const _deviceContext* ctx, const unsigned char* in, uint32_t inLen, unsigned char* out,
                      uint32_t* outLen) {
        const uint32_t mode = ctx != nullptr ? ctx->mode : 0;
        m_calls.push_back({mode, TimeoutOf(ctx), Bytes(in, in + (in != nullptr ? inLen : 0)),
                           outLen != nullptr ? *outLen : 0});
        if (failWith != 0) return failWith;
        if (mode == kDevCtxModeWriteOnly) {
            if (!block(in, inLen, 0x01)) return DeviceIoRet::COMMUNICATE_FAIL;
            const Bytes frame(in + 17, in + inLen);
            m_frames.push_back(frame);
            m_frameTimeouts.push_back(TimeoutOf(ctx));
            m_pending = m_handler ? m_handler(frame) : Bytes{};
            return DeviceIoRet::OK;
        }
        if (mode != kDevCtxModeReadOnly || !block(in, inLen, 0x02) || inLen != 17 || out == nullptr ||
            outLen == nullptr) {
            return DeviceIoRet::ARGUMENTBAD;
        }
        if (m_pending.empty()) return DeviceIoRet::TIMEOUT;
        Bytes answer = m_pending;
        m_pending.clear();
        answer.resize(std::max<size_t>(answer.size(), *outLen), 0);
        const size_t n = std::min<size_t>(answer.size(), *outLen);
        std::memcpy(out, answer.data(), n);
        *outLen = static_cast<uint32_t>(n);
        return DeviceIoRet::OK;
    }

    Registration<DiskLink> m_registration;
    FrameHandler m_handler;
    std::vector<TransportCall> m_calls;
    std::vector<Bytes> m_frames;
    std::vector<uint64_t> m_frameTimeouts;
    Bytes m_pending;
};

}  // namespace fake
