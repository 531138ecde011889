/*
 * Joins host reports into commands and cuts answers into reports. take gathers one train over
 * several calls and returns the command when its stated length is reached; refuse drops what was
 * gathered. cut changes no state and writes the matching layout with the answer header.
 */
#include "sim/hid/ReportTrain.h"

#include <algorithm>

namespace hidsim {

TrainFormat TrainFormat::Legacy() {
    TrainFormat format;
    format.sendHeader = {0xF1};
    format.answerHeader = {0xF2};
    format.channelByte = false;
    format.channel = 0;
    // With one-byte headers, the first report carries 255 - 1 - 2 = 252 data bytes and a further
    // one 255 - 1 - 1 = 253.
    format.reportSize = 255;
    return format;
}

// Ends the train, so the next report is read as a first one.
void ReportTrain::refuse() {
    ++m_refused;
    m_inTrain = false;
    m_command.clear();
}

std::optional<Bytes> ReportTrain::take(const Bytes& report) {
    const Bytes& header = m_format.sendHeader;
    const size_t h = header.size();
    if (report.size() != m_format.reportSize || !std::equal(header.begin(), header.end(), report.begin())) {
        refuse();
        return std::nullopt;
    }
    size_t at = h;
    if (!m_inTrain) {
        if (m_format.channelByte) {
            const uint8_t channel = report[at++];
            if (!m_format.anyChannel && channel != m_format.channel) {
                refuse();
                return std::nullopt;
            }
            m_lastChannel = channel;
        }
        m_expected = static_cast<size_t>(report[at] << 8 | report[at + 1]);
        at += 2;
        m_command.clear();
        m_sequence = 0;
        m_inTrain = true;
    } else if (report[at++] != m_sequence++) {
        refuse();
        return std::nullopt;
    }
    // Keeps the fill of the last report out of the command: for 300 bytes in the legacy format,
    // the first report gives 252 and the second min(48, 253) = 48. A stated length of 0 completes
    // at once with an empty command, which is not nullopt.
    const size_t part = std::min(m_expected - m_command.size(), report.size() - at);
    m_command.insert(m_command.end(), report.begin() + static_cast<long>(at),
                     report.begin() + static_cast<long>(at + part));
    if (m_command.size() < m_expected) return std::nullopt;
    m_inTrain = false;
    return m_command;
}

std::vector<Bytes> ReportTrain::cut(const Bytes& answer) const {
    return cut(answer, m_format.channel, m_format.trailingReport);
}

std::vector<Bytes> ReportTrain::cut(const Bytes& answer, uint8_t firstByte, bool trailingReport) const {
    std::vector<Bytes> reports;
    const Bytes& header = m_format.answerHeader;
    size_t taken = 0;
    uint8_t sequence = 0;
    // Runs at least once, so an empty answer still yields a report with length 0. The answer must
    // fit the 16-bit length field.
    do {
        Bytes report(header);
        if (reports.empty()) {
            if (m_format.channelByte) report.push_back(firstByte);
            report.push_back(static_cast<uint8_t>(answer.size() >> 8));
            report.push_back(static_cast<uint8_t>(answer.size()));
        } else {
            report.push_back(sequence++);
        }
        const size_t part = std::min(answer.size() - taken, m_format.reportSize - report.size());
        report.insert(report.end(), answer.begin() + static_cast<long>(taken),
                      answer.begin() + static_cast<long>(taken + part));
        taken += part;
        report.resize(m_format.reportSize, 0);
        reports.push_back(std::move(report));
    } while (taken < answer.size());
    // All zeros, without even the answer header.
    if (trailingReport) reports.emplace_back(m_format.reportSize, 0);
    return reports;
}

}  // namespace hidsim
