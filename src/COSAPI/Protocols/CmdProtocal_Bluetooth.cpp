/*
 * Chooses by kind the helper that lays out a request or takes a reply apart, and keeps no state
 * between calls. Raw bytes pass through RequestBody_BinStream and deliverInData, module sets
 * through ModuleFrame. Only wrapping CMDSET_SMODULE uses the crypt parameters, and the protocol
 * record is not read in either direction.
 */
#include "Protocols/CmdProtocal_Bluetooth.h"

#include "Protocols/Crc16Kermit.h"
#include "Protocols/ModuleFrame.h"
#include "Protocols/RequestBody.h"

namespace {
constexpr const char* kKinds[CmdProtocal_Bluetooth::KindCount] = {"CMDSET_BINSTREAM", "CMDSET_SMODULEBIN",
                                                                   "CMDSET_SMODULE"};
}  // namespace

CmdProtocal_Bluetooth::~CmdProtocal_Bluetooth() = default;

// The leading :: reaches the free function; without it the method would call itself.
uint16_t CmdProtocal_Bluetooth::crc16_calc(const uint8_t* data, uint64_t len) { return ::crc16_calc(data, len); }

std::span<const char* const> CmdProtocal_Bluetooth::acceptedKinds() const { return kKinds; }

uint32_t CmdProtocal_Bluetooth::wrapKind(size_t kind, const CmdCryptParam* crypt, ProtocalParam*,
                                         const CmdSet& request, uint8_t* out, uint64_t* outLen) {
    switch (kind) {
    case BinStream: return RequestBody_BinStream(request, out, outLen);
    case SModuleBin: return ModuleFrame::wrapSModuleBin(&static_cast<const CmdSet_SModuleBin&>(request), out, outLen);
    // Takes each kind not named above as SModule, so a new kind needs its own case before this
    // cast.
    default: return ModuleFrame::wrapSModule(crypt, &static_cast<const CmdSet_SModule&>(request), out, outLen);
    }
}

uint32_t CmdProtocal_Bluetooth::unwrapKind(size_t kind, const CmdCryptParam*, ProtocalParam*, const uint8_t* in,
                                           uint64_t inLen, CmdSet& reply) {
    // Applies to each kind, even with inLen 0.
    if (in == nullptr) return ARGUMENTBAD;
    switch (kind) {
    case BinStream: return reply.deliverInData(in, inLen);
    case SModuleBin:
        // As on the serial module and HID key, a reply too short for a frame
        // with its status byte is a bad argument.
        return ModuleFrame::unwrapSModuleBin(in, inLen, &static_cast<CmdSet_SModuleBin&>(reply),
                                             ModuleFrameCrcAt::FrameEnd, ARGUMENTBAD);
    default: return RECEIVE_DATA_INVALID;  // module-frame replies are never delivered
    }
}
