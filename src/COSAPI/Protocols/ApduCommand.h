// The request fields and compose operations that the APDU command sets
// share, and the one serialiser that lays their bytes out. The kinds differ
// only in how they write Lc and Le, which ApduLayout describes.
#pragma once

#include <cstdint>

#include "COSCommon.h"

struct ApduLayout {
    bool extendedMarker;  // a 00 byte before the first length field
    uint8_t lengthBytes;  // 1 (short) or 2 (extended)
    bool littleEndian;    // byte order of two-byte length fields
};

constexpr ApduLayout kApduLayoutShort{false, 1, false};
constexpr ApduLayout kApduLayoutExtended{true, 2, false};
constexpr ApduLayout kApduLayoutExtendedNoMarker{false, 2, false};
constexpr ApduLayout kApduLayoutExtendedLittleEndian{true, 2, true};

class ApduCommand {
public:
    uint32_t compose(uint8_t cla, uint8_t ins, uint8_t p1, uint8_t p2);
    uint32_t compose(uint8_t cla, uint8_t ins, uint8_t p1, uint8_t p2, uint64_t le);
    uint32_t compose(uint8_t cla, uint8_t ins, uint8_t p1, uint8_t p2, const uint8_t* data, uint64_t lc);
    uint32_t compose(uint8_t cla, uint8_t ins, uint8_t p1, uint8_t p2, const uint8_t* data, uint64_t lc,
                     uint64_t le);

    // Lays the APDU out by layout. Null out: the size goes to *len. Refuses
    // a case outside 1..4 (APDU_CASE_INVALID) and an Lc or Le that its field
    // cannot carry (DATA_LEN_ERROR); Le of 256 (short) or 65,536 (extended)
    // is written as zero, the ISO 7816 encoding of those values.
    uint32_t serializeAs(const ApduLayout& layout, uint8_t* out, uint64_t* len) const;

    uint32_t m_case = 0;
    uint8_t m_cla = 0;
    uint8_t m_ins = 0;
    uint8_t m_p1 = 0;
    uint8_t m_p2 = 0;
    const uint8_t* m_data = nullptr;  // not owned
    uint64_t m_lc = 0;
    uint64_t m_le = 0;

private:
    void setHeader(uint32_t apduCase, uint8_t cla, uint8_t ins, uint8_t p1, uint8_t p2);
};

// Where the Le byte of an APDU in its wire form lies, when it is a short
// case 2 (CLA INS P1 P2 Le) or short case 4 (header, Lc, Lc data bytes, Le)
// command: then true and *offset is the last byte. Every other form
// (case 1, case 3, extended lengths, bytes that are no APDU) has no short
// Le to correct, and gives false.
bool Apdu_ShortLeOffset(const uint8_t* apdu, uint64_t len, uint64_t* offset);
