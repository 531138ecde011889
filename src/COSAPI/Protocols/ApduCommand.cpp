/*
 * Builds command APDUs in two steps: a compose overload records the case number and its fields,
 * then serializeAs works out the exact size, has the output buffer checked and writes header, Lc,
 * data and Le in that order. compose keeps the data pointer without copying, so the caller's bytes
 * must stay valid until serializeAs has run. Apdu_ShortLeOffset goes the other way and finds the
 * Le in finished bytes.
 */
#include "Protocols/ApduCommand.h"

#include <cstring>

#include "Protocols/CmdSet.h"

namespace {

constexpr uint64_t kApduHeaderBytes = 4;

// Moves the caller's p past the field. The casts drop higher bits, so an Le of 256 in one byte
// comes out as 00.
void putLength(uint8_t*& p, const ApduLayout& layout, uint64_t value) {
    if (layout.lengthBytes == 1) {
        *p++ = static_cast<uint8_t>(value);
        return;
    }
    const uint8_t high = static_cast<uint8_t>(value >> 8);
    const uint8_t low = static_cast<uint8_t>(value);
    *p++ = layout.littleEndian ? low : high;
    *p++ = layout.littleEndian ? high : low;
}

}  // namespace

// Leaves m_data, m_lc and m_le as an earlier compose set them; serializeAs reads them only for the
// cases that carry them.
void ApduCommand::setHeader(uint32_t apduCase, uint8_t cla, uint8_t ins, uint8_t p1, uint8_t p2) {
    m_case = apduCase;
    m_cla = cla;
    m_ins = ins;
    m_p1 = p1;
    m_p2 = p2;
}

uint32_t ApduCommand::compose(uint8_t cla, uint8_t ins, uint8_t p1, uint8_t p2) {
    setHeader(1, cla, ins, p1, p2);
    return OK;
}

uint32_t ApduCommand::compose(uint8_t cla, uint8_t ins, uint8_t p1, uint8_t p2, uint64_t le) {
    setHeader(2, cla, ins, p1, p2);
    m_le = le;
    return OK;
}

uint32_t ApduCommand::compose(uint8_t cla, uint8_t ins, uint8_t p1, uint8_t p2, const uint8_t* data, uint64_t lc) {
    setHeader(3, cla, ins, p1, p2);
    m_data = data;
    m_lc = lc;
    return OK;
}

uint32_t ApduCommand::compose(uint8_t cla, uint8_t ins, uint8_t p1, uint8_t p2, const uint8_t* data, uint64_t lc,
                              uint64_t le) {
    setHeader(4, cla, ins, p1, p2);
    m_data = data;
    m_lc = lc;
    m_le = le;
    return OK;
}

uint32_t ApduCommand::serializeAs(const ApduLayout& layout, uint8_t* out, uint64_t* len) const {
    if (len == nullptr) return ARGUMENTBAD;
    if (m_case < 1 || m_case > 4) return APDU_CASE_INVALID;

    const bool hasLc = m_case == 3 || m_case == 4;
    const bool hasLe = m_case == 2 || m_case == 4;
    // A length the field cannot carry would be cut while every data byte is
    // still sent: refuse it instead.
    const uint64_t maxLc = layout.lengthBytes == 1 ? 0xFF : 0xFFFF;
    // Le may be one higher than Lc because zero stands for that value; an Lc has no such encoding.
    const uint64_t maxLe = maxLc + 1;
    if (hasLc && m_lc > maxLc) return DATA_LEN_ERROR;
    if (hasLe && m_le > maxLe) return DATA_LEN_ERROR;

    // Extended case 4 with 10 data bytes: 4 + 1 marker + 2 Lc + 10 + 2 Le = 19.
    uint64_t needed = kApduHeaderBytes;
    if ((hasLc || hasLe) && layout.extendedMarker) needed += 1;
    if (hasLc) needed += layout.lengthBytes + m_lc;
    if (hasLe) needed += layout.lengthBytes;

    const uint32_t rc = CmdSet_CheckOutput(out, len, needed);
    if (rc != OK || out == nullptr) return rc;

    uint8_t* p = out;
    *p++ = m_cla;
    *p++ = m_ins;
    *p++ = m_p1;
    *p++ = m_p2;
    if ((hasLc || hasLe) && layout.extendedMarker) *p++ = 0x00;
    if (hasLc) {
        putLength(p, layout, m_lc);
        if (m_data != nullptr) {
            std::memcpy(p, m_data, m_lc);
        } else {
            // Without data, zeros fill the Lc bytes, so the length still matches the field.
            std::memset(p, 0, m_lc);
        }
        p += m_lc;
    }
    if (hasLe) putLength(p, layout, m_le);
    *len = needed;
    return OK;
}

bool Apdu_ShortLeOffset(const uint8_t* apdu, uint64_t len, uint64_t* offset) {
    if (apdu == nullptr || offset == nullptr || len <= kApduHeaderBytes) return false;
    const uint64_t shortCase2Len = kApduHeaderBytes + 1;
    const uint8_t lc = apdu[kApduHeaderBytes];
    // A 00 in the Lc place of a longer command opens extended lengths.
    const bool shortCase2 = len == shortCase2Len;
    // With Lc 2 the length must be 5 + 2 + 1 = 8.
    const bool shortCase4 = lc != 0 && len == shortCase2Len + lc + 1;
    if (!shortCase2 && !shortCase4) return false;
    *offset = len - 1;
    return true;
}
