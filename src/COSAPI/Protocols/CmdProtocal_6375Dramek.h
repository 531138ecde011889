// The SAFE frame of the 6375 key. A request is a 12-byte head, "SAFE", the
// tag (BE16), the class word (low byte first), the body length n (BE16) and
// the checksum (BE16), then the body (an extended APDU or raw bytes), padded
// with zeros to a multiple of 8,192 bytes. An answer opens with "EFAS", the
// tag, a status word, n and the checksum, then n body bytes; anything after
// them is ignored. The checksum is the inverted low 16 bits of the byte sum
// of head and body without bytes 10 and 11. Crypt parameters are never read.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "Protocols/CmdProtocal.h"

class CmdProtocal_6375Dramek : public CmdProtocal {
public:
    enum Kind : size_t { UKeyEx, BinStream, KindCount };

    static constexpr uint64_t kHeadBytes = 12;
    static constexpr uint64_t kFrameUnitBytes = 8192;
    static constexpr uint8_t kRequestMagic[4] = {'S', 'A', 'F', 'E'};
    static constexpr uint8_t kAnswerMagic[4] = {'E', 'F', 'A', 'S'};
    // The status that asks the host to read again.
    static constexpr uint16_t kStatusBusy = 4;

    CmdProtocal_6375Dramek() = default;
    ~CmdProtocal_6375Dramek() override;

    // The inverted byte sum, low 16 bits in a 32-bit word (0xFFFFFFFF for no
    // bytes); skipField leaves bytes 10 and 11 out.
    static uint32_t calc_checksum(const uint8_t* p, uint64_t len, bool skipField);
    static uint32_t calc_checksum(const std::vector<uint8_t>& bytes, bool skipField);

    // Whether bytes begin with "EFAS".
    static bool isAnswer(const uint8_t* in, uint64_t inLen);
    // The tag of an answer whose head reaches it; false for anything else.
    static bool answerTag(const uint8_t* in, uint64_t inLen, uint16_t* tag);
    // Whether unwrapping into this reply set compares the answer's tag with
    // the command's (raw bytes only).
    static bool comparesTag(const CmdSet* reply);

protected:
    std::span<const char* const> acceptedKinds() const override;
    uint32_t wrapKind(size_t kind, const CmdCryptParam* crypt, ProtocalParam* param, const CmdSet& request,
                      uint8_t* out, uint64_t* outLen) override;
    uint32_t unwrapKind(size_t kind, const CmdCryptParam* crypt, ProtocalParam* param, const uint8_t* in,
                        uint64_t inLen, CmdSet& reply) override;
};
