// The far side of the exchange objects in the fuzz targets: a device that
// plays back replies taken from the fuzz input. It stands in for the
// transport layer's dispatch entries (DeviceIo_SendCmd_Ex,
// DeviceIo_DisConnect_Ex, which leaves the handle as it is, and
// DeviceIo_MarkAnswerOwed: the next write first drops what the device still
// sends, as the transports do with an owed answer), so the exchanges
// run unchanged and only the bytes they receive come from the fuzzer; the
// catalogue and the real transports are not built into the targets.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <vector>

#include "DeviceIo/DeviceIo.h"
#include "FuzzReader.h"

class ScriptedDevice {
public:
    enum class Mode {
        Packets,  // one read takes one reply, cut to the reader's capacity (USB, HID, SCSI)
        Stream,   // reads take the next bytes in order, as many as asked or as are left (serial line)
    };

    explicit ScriptedDevice(Mode mode);
    ScriptedDevice(const ScriptedDevice&) = delete;
    ScriptedDevice& operator=(const ScriptedDevice&) = delete;

    // The transport handle the exchanges are given.
    void* handle() { return &m_handle; }

    void addReply(std::vector<uint8_t> bytes);
    // A read that fails with a transport code.
    void addFailure(uint32_t transportCode);
    // Packets from the input until it ends or maxPackets are queued: a tag
    // byte FF is a transport failure, FE a packet with a two-byte length,
    // any other tag the length of the packet that follows. Empty packets
    // after the first are dropped.
    void loadPackets(FuzzReader& input, size_t maxPackets);
    // Reply bodies from the input, tagged as loadPackets tags packets, until
    // it ends or maxBodies are read; frame(body) gives the packets one body
    // arrives in (a module frame, a report train).
    template <class Frame>
    void loadFramed(FuzzReader& input, size_t maxBodies, Frame&& frame) {
        for (size_t i = 0; i < maxBodies && input.remaining() > 0; ++i) {
            const uint8_t tag = input.u8();
            if (tag == kFailureTag) {
                addFailure(kFailureCode);
                continue;
            }
            for (std::vector<uint8_t>& packet : frame(tag == kLongPacketTag ? input.longRun() : input.bytes(tag))) {
                addReply(std::move(packet));
            }
        }
    }
    // Stream mode: the bytes of the line.
    void setStream(std::vector<uint8_t> bytes);

    // Every non-empty write, in order.
    const std::vector<std::vector<uint8_t>>& writes() const { return m_writes; }
    // Bytes handed to readers so far.
    uint64_t bytesServed() const { return m_served; }
    // Every byte of the script (stream or packets).
    uint64_t bytesScripted() const { return m_scripted; }

    uint32_t sendCmd(const unsigned char* in, uint32_t inLen, unsigned char* out, uint32_t* outLen);
    // A command failed: before the next write, what the device sends until
    // a read fails or nothing is left is dropped.
    void markOwed() { m_owed = true; }

private:
    static constexpr uint8_t kFailureTag = 0xFF;
    static constexpr uint8_t kLongPacketTag = 0xFE;
    static const uint32_t kFailureCode;

    struct Reply {
        uint32_t code;
        std::vector<uint8_t> bytes;
    };

    Mode m_mode;
    DeviceIoHandle m_handle{};
    std::deque<Reply> m_replies;
    std::vector<uint8_t> m_stream;
    size_t m_streamAt = 0;
    std::vector<std::vector<uint8_t>> m_writes;
    uint64_t m_served = 0;
    uint64_t m_scripted = 0;
    bool m_owed = false;
};
