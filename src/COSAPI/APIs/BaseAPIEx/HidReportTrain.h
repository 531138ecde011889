// The report train of the HID exchanges, shared by the HID key and the HID
// e-wallet exchanges. A command of T bytes is cut into reports of exactly S
// bytes, each opened by the send header:
//   first:   header | the exchange's first-report bytes | T (BE16) | data
//   further: header | sequence byte (0, 1, ...)         | data
// every report zero-filled to its end. A reply comes back in the same form
// with the receive header; what sits between the header and T' in its first
// report (a filter byte, a status byte) is the exchange's to judge.
#pragma once

#include <cstdint>
#include <functional>
#include <span>

#include "DeviceIo/DeviceContext.h"

namespace HidReportTrain {

// A wrapped command and a reply carry their length in 16 bits.
constexpr uint64_t kMaxTrainBytes = 0xFFFF;
// Reports read for one report of the reply before giving up: empty reads and
// reports the exchange passes over are dropped, but not without end.
constexpr unsigned kMaxReadsPerReport = 256;
constexpr uint32_t kEmptyReadSleepMs = 1;

struct Layout {
    const uint8_t* header;
    uint64_t headerLen;
    uint64_t reportSize;
};

// What the exchange makes of the first non-empty report of a reply.
enum class FirstReport {
    Take,  // the reply starts here
    Skip,  // not ours: read the next one
};
// Judges a first report of `received` bytes; a library code other than OK
// ends the read with that code.
using FirstReportCheck = std::function<uint32_t(const uint8_t* report, uint64_t received, FirstReport* verdict)>;

// The layout leaves room for the first-report bytes, the length and data in
// the first report, and for the sequence byte and data in every further one.
bool FitsLayout(const Layout& layout, uint64_t firstBytes);

// Sends data as a train; the transport's code comes back converted. T above
// 16 bits: DATA_LEN_ERROR before anything is sent.
uint32_t Write(void* handle, const _deviceContext* ctx, const Layout& layout, std::span<const uint8_t> firstBytes,
               const uint8_t* data, uint64_t len);

// Receives one reply whose T' stands after the header and firstBytes bytes.
// out may be null (the length alone is delivered); *outLen is the capacity on
// entry and T' after. A reply report without the receive header:
// NOT_SUPPORTED; a report shorter than the bytes it should carry:
// RECEIVE_DATA_INVALID. The sequence bytes of further reports are not
// checked. With trailingRead one more report is read and dropped; when that
// one is not a whole report, the reply ran past its reports, and the rest is
// owed: it goes before the next command is written.
uint32_t Read(void* handle, const _deviceContext* ctx, const Layout& layout, uint64_t firstBytes,
              const FirstReportCheck& check, bool trailingRead, uint8_t* out, uint64_t* outLen);

}  // namespace HidReportTrain
