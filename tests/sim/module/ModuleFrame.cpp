/*
 * Wraps a payload into a module frame and takes one apart again: sync, 0x00, a flag byte with bit
 * 0 for encrypted, the payload length in 16 bits, the payload and its CRC. The payload passes
 * through unchanged; ciphering is left to the caller.
 */
#include "sim/module/ModuleFrame.h"

#include <algorithm>

#include "sim/module/Crc16.h"

namespace modulesim {

Bytes ModuleFrame::build(const Bytes& payload, bool encrypted, bool corruptCrc)
{
    Bytes frame(std::begin(kSync), std::end(kSync));
    frame.push_back(0x00);
    frame.push_back(encrypted ? 0x01 : 0x00);
    appendU16(frame, static_cast<uint16_t>(payload.size()));
    frame.insert(frame.end(), payload.begin(), payload.end());
    uint16_t crc = crc16Kermit(payload.data(), payload.size());
    // Flipping all bits of the low byte can't give the right CRC, so parse reports BadCrc.
    if (corruptCrc) crc ^= 0x00FF;
    appendU16(frame, crc);
    return frame;
}

ModuleFrame::Decoded ModuleFrame::parse(const uint8_t* data, size_t length)
{
    Decoded out;
    if (!data || length < kOverheadBytes) {
        out.fault = Fault::TooShort;
        return out;
    }
    if (!std::equal(std::begin(kSync), std::end(kSync), data)) {
        out.fault = Fault::BadSync;
        return out;
    }
    size_t n = readU16(data + 6);
    // Must pass before the CRC is read, as it proves that n payload bytes and the CRC lie inside
    // data.
    if (n + kOverheadBytes != length) {
        out.fault = Fault::LengthMismatch;
        return out;
    }
    if (readU16(data + kHeadBytes + n) != crc16Kermit(data + kHeadBytes, n)) {
        out.fault = Fault::BadCrc;
        return out;
    }
    out.encrypted = (data[5] & 0x01) != 0;
    out.payload.assign(data + kHeadBytes, data + kHeadBytes + n);
    return out;
}

bool ModuleFrame::startsWithSync(const Bytes& data)
{
    return data.size() >= sizeof kSync && std::equal(std::begin(kSync), std::end(kSync), data.begin());
}

}  // namespace modulesim
