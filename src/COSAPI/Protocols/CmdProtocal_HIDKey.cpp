/*
 * Chooses, by kind index, how a command set becomes bytes for the HID exchange and how the joined
 * reply is read back into a set. The index is a position in kKinds, and the static_casts trust it
 * to name the set's real class. APDU, reader and raw sets go out through their own serializers,
 * while the two module kinds go through ModuleFrame. On the way back the APDU and reader kinds
 * have a status word split off, raw bytes are delivered whole, and module frames are unpacked by
 * ModuleFrame. No state is kept between a wrap and its unwrap.
 */
#include "Protocols/CmdProtocal_HIDKey.h"

#include <cstring>

#include "Protocols/CmdSet_BinStream.h"
#include "Protocols/CmdSet_Reader.h"
#include "Protocols/CmdSet_SModule.h"
#include "Protocols/CmdSet_SModuleBin.h"
#include "Protocols/CmdSet_UKey.h"
#include "Protocols/CmdSet_UKeyEx.h"
#include "Protocols/CmdSet_UKeyEx_LittleEndian.h"
#include "Protocols/Crc16Kermit.h"
#include "Protocols/ModuleFrame.h"
#include "Protocols/StatusWordReply.h"

namespace {

// The order must match the Kind enum, since a name's position here selects the cast in wrapKind
// and unwrapKind. KindCount fixes the size, so a kind added to the enum without a name here would
// leave a null entry at the end.
constexpr const char* kKinds[CmdProtocal_HIDKey::KindCount] = {
    "CMDSET_UKEY",   "CMDSET_UKEYEX",    "CMDSET_UKEYEX_LITTLEENDIAN", "CMDSET_SMODULE",
    "CMDSET_READER", "CMDSET_BINSTREAM", "CMDSET_SMODULEBIN",
};


}  // namespace

CmdProtocal_HIDKey::~CmdProtocal_HIDKey() = default;

uint16_t CmdProtocal_HIDKey::crc16_calc(const uint8_t* data, uint64_t len) { return ::crc16_calc(data, len); }

std::span<const char* const> CmdProtocal_HIDKey::acceptedKinds() const { return kKinds; }

uint32_t CmdProtocal_HIDKey::wrapKind(size_t kind, const CmdCryptParam* crypt, ProtocalParam* /*param*/,
                                      const CmdSet& request, uint8_t* out, uint64_t* outLen) {
    if (outLen == nullptr) return ARGUMENTBAD;
    switch (kind) {
        case UKey: {
            const auto& apdu = static_cast<const CmdSet_UKey&>(request);
            // Lc 0 with a null pointer is a command without data and passes; a non-zero Lc needs
            // bytes behind it, so it is refused before serializing.
            if (apdu.m_lc != 0 && apdu.m_data == nullptr) return ARGUMENTBAD;
            return apdu.serialize(out, outLen);
        }
        case UKeyEx:
            return static_cast<const CmdSet_UKeyEx&>(request).serialize(out, outLen);
        case UKeyExLittleEndian:
            return static_cast<const CmdSet_UKeyEx_LittleEndian&>(request).serialize(out, outLen);
        case Reader: {
            const auto& reader = static_cast<const CmdSet_Reader&>(request);
            if (reader.m_dataLen > 0 && reader.m_data == nullptr) return ARGUMENTBAD;
            return reader.serializeBody(out, outLen);
        }
        case BinStream:
            return static_cast<const CmdSet_BinStream&>(request).serialize(out, outLen);
        case SModule:
            return ModuleFrame::wrapSModule(crypt, &static_cast<const CmdSet_SModule&>(request), out, outLen);
        case SModuleBin:
            // This call takes no crypt parameters, so they have no effect on this kind; of the two
            // module kinds only SModule is given them.
            return ModuleFrame::wrapSModuleBin(&static_cast<const CmdSet_SModuleBin&>(request), out, outLen);
        default:
            return CMDSET_UNSUPPORTED;
    }
}

uint32_t CmdProtocal_HIDKey::unwrapKind(size_t kind, const CmdCryptParam* crypt, ProtocalParam* /*param*/,
                                        const uint8_t* in, uint64_t inLen, CmdSet& reply) {
    if (in == nullptr) return ARGUMENTBAD;
    switch (kind) {
        case UKey:
            // The address of m_sw is passed because each of these set classes is cast to its own
            // type to reach the field; the data itself goes through the common CmdSet.
            return StatusWordReply_Deliver(in, inLen, &reply, &static_cast<CmdSet_UKey&>(reply).m_sw);
        case UKeyEx:
            return StatusWordReply_Deliver(in, inLen, &reply, &static_cast<CmdSet_UKeyEx&>(reply).m_sw);
        case UKeyExLittleEndian:
            return StatusWordReply_Deliver(in, inLen, &reply, &static_cast<CmdSet_UKeyEx_LittleEndian&>(reply).m_sw);
        case Reader:
            return StatusWordReply_Deliver(in, inLen, &reply, &static_cast<CmdSet_Reader&>(reply).m_sw);
        case BinStream:
            // No status word is split off here: whatever the device sent, trailing bytes included,
            // reaches the caller's buffer.
            return reply.deliverInData(in, inLen);
        case SModule:
            // The joined reply is the frame: its CRC is the last two bytes.
            return ModuleFrame::unwrapSModule(crypt, in, inLen, &static_cast<CmdSet_SModule&>(reply),
                                              ModuleFrameCrcAt::FrameEnd);
        case SModuleBin:
            return ModuleFrame::unwrapSModuleBin(in, inLen, &static_cast<CmdSet_SModuleBin&>(reply),
                                                 ModuleFrameCrcAt::FrameEnd, ARGUMENTBAD);
        default:
            return CMDSET_UNSUPPORTED;
    }
}
