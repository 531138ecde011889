/*
 * Builds a one-byte length followed by the body that the command set serialises, and delivers
 * answers untouched. Wrapping calls serializeBody twice, first for the size and then for the
 * bytes, so the buffer is checked before anything is written to it.
 */
#include "Protocols/CmdProtocal_SimpleDisk.h"

#include "Protocols/CmdSet_MEV.h"

namespace {

constexpr const char* kKinds[CmdProtocal_SimpleDisk::KindCount] = {"CMDSET_MEV"};

}  // namespace

CmdProtocal_SimpleDisk::~CmdProtocal_SimpleDisk() = default;

std::span<const char* const> CmdProtocal_SimpleDisk::acceptedKinds() const { return kKinds; }

uint32_t CmdProtocal_SimpleDisk::wrapKind(size_t /*kind*/, const CmdCryptParam* /*crypt*/, ProtocalParam* /*param*/,
                                          const CmdSet& request, uint8_t* out, uint64_t* outLen) {
    if (outLen == nullptr) return ARGUMENTBAD;
    const auto& set = static_cast<const CmdSet_MEV&>(request);
    uint64_t bodyLen = 0;
    uint32_t rc = set.serializeBody(nullptr, &bodyLen);
    if (rc != OK) return rc;
    // The extra byte is the leading length: a body of 16 needs 17.
    rc = CmdSet_CheckOutput(out, outLen, 1 + bodyLen);
    if (rc != OK || out == nullptr) return rc;
    // Taken from blockSize(), not from bodyLen, because the payload behind the command block is
    // not counted in it.
    out[0] = static_cast<uint8_t>(set.blockSize());
    rc = set.serializeBody(out + 1, &bodyLen);
    if (rc != OK) return rc;
    *outLen = 1 + bodyLen;
    return OK;
}

uint32_t CmdProtocal_SimpleDisk::unwrapKind(size_t /*kind*/, const CmdCryptParam* /*crypt*/, ProtocalParam* /*param*/,
                                            const uint8_t* in, uint64_t inLen, CmdSet& reply) {
    if (in == nullptr) return ARGUMENTBAD;
    return reply.deliverInData(in, inLen);
}
