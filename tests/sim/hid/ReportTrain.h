// The device side of the HID report trains. The host cuts one command of T
// bytes into reports of exactly S bytes:
//   first:   header | channel byte (when the format has one) | T (16-bit, big-endian) | data
//   further: header | sequence byte (0, 1, ...) | data
// every report zero-filled to S. The answer goes back in the same form,
// followed, when the format says so, by one trailing report of zeros.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace hidsim {

using Bytes = std::vector<uint8_t>;

struct TrainFormat {
    Bytes sendHeader{'T', 'R', 'V', 'X'};     // what the host's reports begin with
    Bytes answerHeader{'T', 'R', 'V', 'X'};   // what the device's reports begin with
    bool channelByte = true;
    uint8_t channel = 0xC0;
    size_t reportSize = 64;
    bool trailingReport = true;
    // Take commands on any channel byte (the device judges the channel
    // itself, as the e-wallet does); lastChannel() tells which one came.
    bool anyChannel = false;

    // The keys of the first generation: F1 out, F2 back, no channel byte,
    // 255-byte reports.
    static TrainFormat Legacy();
};

class ReportTrain {
public:
    explicit ReportTrain(TrainFormat format) : m_format(std::move(format)) {}

    // One report from the host. A complete command comes back once its last
    // report arrived. A report that does not fit the format is counted as
    // refused and drops the command in progress.
    std::optional<Bytes> take(const Bytes& report);
    // The reports that carry an answer, trailing report included.
    std::vector<Bytes> cut(const Bytes& answer) const;
    // The same with another byte in the channel byte's place (a status byte)
    // and the trailing report as given.
    std::vector<Bytes> cut(const Bytes& answer, uint8_t firstByte, bool trailingReport) const;

    size_t refused() const { return m_refused; }
    // The channel byte of the last command taken.
    uint8_t lastChannel() const { return m_lastChannel; }
    const TrainFormat& format() const { return m_format; }

private:
    void refuse();

    TrainFormat m_format;
    bool m_inTrain = false;
    size_t m_expected = 0;
    uint8_t m_sequence = 0;
    uint8_t m_lastChannel = 0;
    Bytes m_command;
    size_t m_refused = 0;
};

}  // namespace hidsim
