/*
 * Passes requests to the serializer of their own set and hands replies either straight to the set
 * or through StatusWordReply_Deliver. The kind decides which concrete type the set is cast to, so
 * it must match the set passed in. The crypt parameters are ignored, and the protocol record is
 * tested for presence but never read.
 */
#include "Protocols/CmdProtocal_CCIDKey.h"

#include "Protocols/CmdSet_BinStream.h"
#include "Protocols/CmdSet_UKey.h"
#include "Protocols/CmdSet_UKeyEx.h"
#include "Protocols/StatusWordReply.h"

namespace {

constexpr const char* kKinds[CmdProtocal_CCIDKey::KindCount] = {"CMDSET_BINSTREAM", "CMDSET_UKEYEX", "CMDSET_UKEY"};

}  // namespace

CmdProtocal_CCIDKey::~CmdProtocal_CCIDKey() = default;

std::span<const char* const> CmdProtocal_CCIDKey::acceptedKinds() const { return kKinds; }

uint32_t CmdProtocal_CCIDKey::wrapKind(size_t kind, const CmdCryptParam* /*crypt*/, ProtocalParam* param,
                                       const CmdSet& request, uint8_t* out, uint64_t* outLen) {
    if (outLen == nullptr) return ARGUMENTBAD;
    // The APDU sets go only with the exchange's parameter record.
    if ((kind == UKeyEx || kind == UKey) && param == nullptr) return ARGUMENTBAD;
    switch (kind) {
        case BinStream:
            return static_cast<const CmdSet_BinStream&>(request).serialize(out, outLen);
        case UKeyEx:
            return static_cast<const CmdSet_UKeyEx&>(request).serialize(out, outLen);
        case UKey: {
            const auto& apdu = static_cast<const CmdSet_UKey&>(request);
            // A length without data is refused before serializing; a null pointer is accepted when
            // m_lc is 0.
            if (apdu.m_lc != 0 && apdu.m_data == nullptr) return ARGUMENTBAD;
            return apdu.serialize(out, outLen);
        }
        default:
            return CMDSET_UNSUPPORTED;
    }
}

uint32_t CmdProtocal_CCIDKey::unwrapKind(size_t kind, const CmdCryptParam* /*crypt*/, ProtocalParam* param,
                                         const uint8_t* in, uint64_t inLen, CmdSet& reply) {
    if ((kind == UKeyEx || kind == UKey) && param == nullptr) return ARGUMENTBAD;
    switch (kind) {
        case BinStream:
            // An empty raw answer may come with a null pointer and is still delivered, as zero
            // bytes.
            if (in == nullptr && inLen != 0) return ARGUMENTBAD;
            return reply.deliverInData(in, inLen);
        case UKeyEx:
            // Each APDU set has its own m_sw, so the cast here must name the same type as the
            // kind.
            return StatusWordReply_Deliver(in, inLen, &reply, &static_cast<CmdSet_UKeyEx&>(reply).m_sw);
        case UKey:
            return StatusWordReply_Deliver(in, inLen, &reply, &static_cast<CmdSet_UKey&>(reply).m_sw);
        default:
            return CMDSET_UNSUPPORTED;
    }
}
