/*
 * Wraps one module command for two exchanges, chosen by m_writeFlag in the protocol record:
 * non-zero builds the write request with the module frame, zero builds the bare read request that
 * fetches the answer. The caller therefore wraps and sends with the flag set, wraps again with it
 * clear, and unwraps what the read returned. ModuleFrame builds and parses the frames; the code
 * here adds the 17-byte head and checks the arguments.
 */
#include "Protocols/CmdProtocal_FenuxModule.h"

#include <cstring>

#include "Protocols/CmdSet_SModule.h"
#include "Protocols/CmdSet_SModuleBin.h"
#include "Protocols/Crc16Kermit.h"
#include "Protocols/ModuleFrame.h"
#include "Protocols/ProtocalParam_FenuxModule.h"

namespace {

constexpr const char* kKinds[CmdProtocal_FenuxModule::KindCount] = {"CMDSET_SMODULE", "CMDSET_SMODULEBIN"};

// Writes the length byte and the command block of a phase at out.
void writeHead(uint8_t* out, uint8_t phase) {
    // Clears all 17 head bytes first, so the command block is zero after its command and phase
    // bytes.
    std::memset(out, 0, CmdProtocal_FenuxModule::kRequestHeadBytes);
    out[0] = CmdProtocal_FenuxModule::kCommandBlockLen;
    out[1] = CmdProtocal_FenuxModule::kVendorCommand;
    out[2] = phase;
}

uint32_t wrapRead(uint8_t* out, uint64_t* outLen) {
    // Works out the size and serves a null out before anything is written, as the write phase does
    // further down.
    const uint32_t rc = CmdSet_CheckOutput(out, outLen, CmdProtocal_FenuxModule::kRequestHeadBytes);
    if (rc != OK || out == nullptr) return rc;
    writeHead(out, CmdProtocal_FenuxModule::kReadPhase);
    *outLen = CmdProtocal_FenuxModule::kRequestHeadBytes;
    return OK;
}

}  // namespace

CmdProtocal_FenuxModule::~CmdProtocal_FenuxModule() = default;

uint16_t CmdProtocal_FenuxModule::crc16_calc(const uint8_t* data, uint64_t len) { return ::crc16_calc(data, len); }

std::span<const char* const> CmdProtocal_FenuxModule::acceptedKinds() const { return kKinds; }

uint32_t CmdProtocal_FenuxModule::wrapKind(size_t kind, const CmdCryptParam* crypt, ProtocalParam* param,
                                           const CmdSet& request, uint8_t* out, uint64_t* outLen) {
    const auto* record = dynamic_cast<const ProtocalParam_FenuxModule*>(param);
    if (record == nullptr || outLen == nullptr) return ARGUMENTBAD;
    if (kind == SModule) {
        const auto& set = static_cast<const CmdSet_SModule&>(request);
        // Tested before the phase is chosen, so a set with a length but no data is refused for the
        // read request too.
        if (set.m_dataLen > 0 && set.m_data == nullptr) return ARGUMENTBAD;
    } else if (kind == SModuleBin) {
        const auto& set = static_cast<const CmdSet_SModuleBin&>(request);
        if (set.m_dataLen > 0 && set.m_data == nullptr) return ARGUMENTBAD;
    } else {
        return CMDSET_UNSUPPORTED;
    }
    // The read request has no data phase: the set has only been checked, and its contents do not
    // go out.
    if (record->m_writeFlag == 0) return wrapRead(out, outLen);

    // First pass, with a null buffer, to learn the frame length. Both passes must use the same set
    // and crypt parameters, or the size checked below would not fit the frame.
    uint64_t frameLen = 0;
    uint32_t rc = kind == SModule
                      ? ModuleFrame::wrapSModule(crypt, &static_cast<const CmdSet_SModule&>(request), nullptr, &frameLen)
                      : ModuleFrame::wrapSModuleBin(&static_cast<const CmdSet_SModuleBin&>(request), nullptr, &frameLen);
    if (rc != OK) return rc;
    // The head counts towards the room needed: a 12-byte frame takes 29 bytes.
    rc = CmdSet_CheckOutput(out, outLen, kRequestHeadBytes + frameLen);
    if (rc != OK || out == nullptr) return rc;
    // Goes in as the room behind the head and is then used as the length of the finished frame.
    uint64_t written = frameLen;
    rc = kind == SModule ? ModuleFrame::wrapSModule(crypt, &static_cast<const CmdSet_SModule&>(request),
                                                    out + kRequestHeadBytes, &written)
                         : ModuleFrame::wrapSModuleBin(&static_cast<const CmdSet_SModuleBin&>(request),
                                                       out + kRequestHeadBytes, &written);
    if (rc != OK) return rc;
    // The head is written only after the frame has succeeded; the frame starts behind it, so
    // neither overwrites the other.
    writeHead(out, kWritePhase);
    *outLen = kRequestHeadBytes + written;
    return OK;
}

uint32_t CmdProtocal_FenuxModule::unwrapKind(size_t kind, const CmdCryptParam* crypt, ProtocalParam* /*param*/,
                                             const uint8_t* in, uint64_t inLen, CmdSet& reply) {
    // The read phase returns a fixed count: the CRC follows the payload and
    // whatever the module sent after the frame is ignored.
    switch (kind) {
        case SModule:
            return ModuleFrame::unwrapSModule(crypt, in, inLen, &static_cast<CmdSet_SModule&>(reply),
                                              ModuleFrameCrcAt::AfterPayload);
        case SModuleBin:
            // A reply too short for a frame is reported as RECEIVE_DATA_INVALID here, where the
            // Bluetooth protocol gives ARGUMENTBAD for the same case.
            return ModuleFrame::unwrapSModuleBin(in, inLen, &static_cast<CmdSet_SModuleBin&>(reply),
                                                 ModuleFrameCrcAt::AfterPayload, RECEIVE_DATA_INVALID);
        default:
            return CMDSET_UNSUPPORTED;
    }
}
