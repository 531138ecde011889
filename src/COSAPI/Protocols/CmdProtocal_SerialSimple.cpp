/*
 * Passes bytes through unchanged in both directions for a single command kind. Wrapping leaves the
 * buffer rules to the set's own serialize, and unwrapping hands the whole answer to deliverInData,
 * with no status split off.
 */
#include "Protocols/CmdProtocal_SerialSimple.h"

#include <array>

#include "Protocols/CmdSet_BinStream.h"

namespace {

constexpr std::array<const char*, 1> kKinds{"CMDSET_BINSTREAM"};

}  // namespace

CmdProtocal_SerialSimple::~CmdProtocal_SerialSimple() = default;

std::span<const char* const> CmdProtocal_SerialSimple::acceptedKinds() const { return kKinds; }

uint32_t CmdProtocal_SerialSimple::wrapKind(size_t /*kind*/, const CmdCryptParam* /*crypt*/,
                                            ProtocalParam* /*param*/, const CmdSet& request, uint8_t* out,
                                            uint64_t* outLen) {
    return static_cast<const CmdSet_BinStream&>(request).serialize(out, outLen);
}

uint32_t CmdProtocal_SerialSimple::unwrapKind(size_t /*kind*/, const CmdCryptParam* /*crypt*/,
                                              ProtocalParam* /*param*/, const uint8_t* in, uint64_t inLen,
                                              CmdSet& reply) {
    // Only a null pointer is refused; a zero length with a valid pointer is delivered as an empty
    // reply.
    if (in == nullptr) return ARGUMENTBAD;
    return reply.deliverInData(in, inLen);
}
