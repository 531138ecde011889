/*
 * Sends each kind to its body writer and brings the answer back through the matching delivery. No
 * record or crypt parameter is used, and nothing is kept between calls.
 */
#include "Protocols/CmdProtocal_CCore.h"

#include "Protocols/CmdSet_UKeyEx.h"
#include "Protocols/RequestBody.h"
#include "Protocols/StatusWordReply.h"

namespace {
constexpr const char* kKinds[CmdProtocal_CCore::KindCount] = {"CMDSET_BINSTREAM", "CMDSET_UKEYEX"};
}  // namespace

CmdProtocal_CCore::~CmdProtocal_CCore() = default;

std::span<const char* const> CmdProtocal_CCore::acceptedKinds() const { return kKinds; }

uint32_t CmdProtocal_CCore::wrapKind(size_t kind, const CmdCryptParam*, ProtocalParam*, const CmdSet& request,
                                     uint8_t* out, uint64_t* outLen) {
    // The writers get out and outLen unchecked, so null handling and size queries are theirs.
    return kind == BinStream ? RequestBody_BinStream(request, out, outLen) : RequestBody_UKeyEx(request, out, outLen);
}

uint32_t CmdProtocal_CCore::unwrapKind(size_t kind, const CmdCryptParam*, ProtocalParam*, const uint8_t* in,
                                       uint64_t inLen, CmdSet& reply) {
    // Also refuses an empty answer given as a null pointer, unlike the CCID framer's raw bytes.
    if (in == nullptr) return ARGUMENTBAD;
    if (kind == UKeyEx) return StatusWordReply_Deliver(in, inLen, &reply, &static_cast<CmdSet_UKeyEx&>(reply).m_sw);
    return reply.deliverInData(in, inLen);
}
