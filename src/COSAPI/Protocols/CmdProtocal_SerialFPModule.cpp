/*
 * Helps a serial reader find a reply by its sync bytes and converts command sets to and from
 * module frames. The sync methods check either the first four bytes together or one byte at a
 * given position. wrapKind and unwrapKind choose by kind index and leave the framing to
 * ModuleFrame, except for raw byte sets, which pass through unframed. Where the CRC of a reply is
 * looked for depends on the kind, so the two positions used in unwrapKind are not interchangeable.
 * The class has no changing state.
 */
#include "Protocols/CmdProtocal_SerialFPModule.h"

#include <array>
#include <cstring>

#include "Protocols/CmdSet_BinStream.h"
#include "Protocols/CmdSet_SModule.h"
#include "Protocols/CmdSet_SModuleBin.h"
#include "Protocols/CmdSet_UKeyBin.h"
#include "Protocols/CmdSet_UKeyEx.h"
#include "Protocols/Crc16Kermit.h"
#include "Protocols/ModuleFrame.h"

namespace {

// The kinds in order of comparison; the indices below follow it.
constexpr std::array<const char*, 5> kKinds{"CMDSET_SMODULE", "CMDSET_BINSTREAM", "CMDSET_SMODULEBIN",
                                            "CMDSET_UKEYEX", "CMDSET_UKEYBIN"};
// Each value must equal the position of its name in kKinds, because the static_casts below rely on
// it.
enum Kind : size_t { kSModule, kBinStream, kSModuleBin, kUKeyEx, kUKeyBin };

constexpr uint64_t kSyncLen = sizeof(CmdProtocal_SerialFPModule::m_sync);
// Guards the length only: a change to the byte values in one of the two arrays has to be repeated
// in the other by hand.
static_assert(sizeof(CmdProtocal_SerialFPModule::m_sync) == sizeof(ModuleFrame::kSyncBytes));

}  // namespace

uint32_t CmdProtocal_SerialFPModule::getSyncByteLen(uint64_t* len) {
    if (len == nullptr) return ARGUMENTBAD;
    *len = kSyncLen;
    return OK;
}

// Looks at the first four bytes and ignores the rest, so a whole frame may be passed. Too few
// bytes count as a bad reply, a null pointer as a bad argument.
uint32_t CmdProtocal_SerialFPModule::checkSyncBytes(const uint8_t* data, uint64_t len) {
    if (data == nullptr) return ARGUMENTBAD;
    if (len < kSyncLen) return RECEIVE_DATA_INVALID;
    return std::memcmp(data, m_sync, kSyncLen) == 0 ? OK : RECEIVE_DATA_INVALID;
}

// Allows matching while bytes arrive one at a time: 0x01 is accepted at index 1 only, 0xFF at
// indexes 2 and 3.
uint32_t CmdProtocal_SerialFPModule::checkSyncByte(uint8_t byte, uint64_t index) {
    if (index >= kSyncLen) return RECEIVE_DATA_INVALID;
    return byte == m_sync[index] ? OK : RECEIVE_DATA_INVALID;
}

uint16_t CmdProtocal_SerialFPModule::crc16_calc(const uint8_t* data, uint64_t len) { return ::crc16_calc(data, len); }

std::span<const char* const> CmdProtocal_SerialFPModule::acceptedKinds() const { return kKinds; }

uint32_t CmdProtocal_SerialFPModule::wrapKind(size_t kind, const CmdCryptParam* crypt, ProtocalParam* /*param*/,
                                              const CmdSet& request, uint8_t* out, uint64_t* outLen) {
    switch (kind) {
        case kSModule:
            return ModuleFrame::wrapSModule(crypt, &static_cast<const CmdSet_SModule&>(request), out, outLen);
        case kBinStream:
            return static_cast<const CmdSet_BinStream&>(request).serialize(out, outLen);
        case kSModuleBin:
            return ModuleFrame::wrapSModuleBin(&static_cast<const CmdSet_SModuleBin&>(request), out, outLen);
        case kUKeyEx:
            return ModuleFrame::wrapApdu(crypt, &static_cast<const CmdSet_UKeyEx&>(request), out, outLen);
        case kUKeyBin:
            return ModuleFrame::wrapApdu(crypt, &static_cast<const CmdSet_UKeyBin&>(request), out, outLen);
        default:
            return CMDSET_UNSUPPORTED;
    }
}

uint32_t CmdProtocal_SerialFPModule::unwrapKind(size_t kind, const CmdCryptParam* crypt, ProtocalParam* /*param*/,
                                                const uint8_t* in, uint64_t inLen, CmdSet& reply) {
    switch (kind) {
        case kSModule:
            // The CRC is the last two bytes read from the line.
            return ModuleFrame::unwrapSModule(crypt, in, inLen, &static_cast<CmdSet_SModule&>(reply),
                                              ModuleFrameCrcAt::FrameEnd);
        case kBinStream:
            // Raw bytes bypass ModuleFrame, so the null check is made here.
            if (in == nullptr) return ARGUMENTBAD;
            return reply.deliverInData(in, inLen);
        case kSModuleBin:
            return ModuleFrame::unwrapSModuleBin(in, inLen, &static_cast<CmdSet_SModuleBin&>(reply),
                                                 ModuleFrameCrcAt::FrameEnd, ARGUMENTBAD);
        case kUKeyEx: {
            auto& apdu = static_cast<CmdSet_UKeyEx&>(reply);
            // For an APDU reply the CRC is looked for right behind the payload rather than in the
            // last bytes read, and the status word is stored in the set's m_sw.
            return ModuleFrame::unwrapApdu(crypt, in, inLen, &apdu, &apdu.m_sw, ModuleFrameCrcAt::AfterPayload);
        }
        case kUKeyBin:
            // No target for a status word is passed for this kind, so only the common CmdSet
            // interface is needed and no cast is made.
            return ModuleFrame::unwrapApdu(crypt, in, inLen, &reply, nullptr, ModuleFrameCrcAt::AfterPayload);
        default:
            return CMDSET_UNSUPPORTED;
    }
}
