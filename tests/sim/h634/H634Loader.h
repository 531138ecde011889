// A simulated loader of the H634 module on a serial line. It reads two kinds
// of request on the same line: text lines ('U', a body, a line feed), each
// answered by a line 'U', hex digits of any data and a status word, LF; and
// module frames (EF 01 FF FF, 00, flag, 16-bit length, command and data,
// CRC-16), each answered by a module frame of a status byte and data. Text
// lines are image lines, except the speed switch (hex text 0060115200);
// module frames are image frames, except the loader queries (command EE with
// E0 01: frames already written, E0 04: the state word).
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "sim/module/Bytes.h"

namespace h634sim {

using modulesim::Bytes;

class H634Loader {
public:
    static constexpr uint8_t kCmdQuery = 0xEE;
    static constexpr uint16_t kSwOk = 0x9000;

    // The length of the request at the start of pending; 0 while more is
    // needed; 1 for a byte that opens neither a line nor a frame.
    static size_t requestLength(const Bytes& pending);
    // One request in, its answer out (nothing: silent).
    std::optional<Bytes> handle(const Bytes& request);

    // What the frames-already-written query reports.
    void setFramesWritten(uint16_t count);
    void setStateWord(uint32_t word);
    // The next answer to a text line carries this status word; to a module
    // frame this status byte.
    void swNext(uint16_t sw);
    void statusNext(uint8_t status);
    // The next image frame is refused with this status (queries pass).
    void refuseNextImageFrame(uint8_t status);
    // The next request gets no answer.
    void silentNext();

    // Texts of the image lines received, in order.
    std::vector<std::string> lines() const;
    // Command byte and data of the image frames received, in order.
    std::vector<Bytes> frames() const;
    bool speedSwitched() const;
    size_t queries() const;

private:
    Bytes answerLine(const Bytes& request);
    Bytes answerFrame(const Bytes& request);

    mutable std::mutex m_mutex;
    uint16_t m_framesWritten = 0;
    uint32_t m_stateWord = 0x0034A634;
    std::optional<uint16_t> m_swNext;
    std::optional<uint8_t> m_statusNext;
    std::optional<uint8_t> m_refuseNext;
    bool m_silentNext = false;
    std::vector<std::string> m_lines;
    std::vector<Bytes> m_frames;
    bool m_speedSwitched = false;
    size_t m_queries = 0;
};

}  // namespace h634sim
