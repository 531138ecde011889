/*
 * Sends a short command as its set serialises it, and splits the answer into a status byte and
 * data. The only check made here on the way out is that data mode has bytes behind its length.
 */
#include "Protocols/CmdProtocal_USBMockSPI.h"

#include "Protocols/CmdSet_Simplest.h"

namespace {
constexpr const char* kKinds[] = {"CMDSET_SIMPLEST"};
}  // namespace

CmdProtocal_USBMockSPI::~CmdProtocal_USBMockSPI() = default;

std::span<const char* const> CmdProtocal_USBMockSPI::acceptedKinds() const { return kKinds; }

uint32_t CmdProtocal_USBMockSPI::wrapKind(size_t, const CmdCryptParam*, ProtocalParam*, const CmdSet& request,
                                          uint8_t* out, uint64_t* outLen) {
    if (outLen == nullptr) return ARGUMENTBAD;
    const auto& set = static_cast<const CmdSet_Simplest&>(request);
    if (set.m_mode == CmdSet_Simplest::kModeData && set.m_dataLen != 0 && set.m_data == nullptr) return ARGUMENTBAD;
    return set.serializeBody(out, outLen);
}

uint32_t CmdProtocal_USBMockSPI::unwrapKind(size_t, const CmdCryptParam*, ProtocalParam*, const uint8_t* in,
                                            uint64_t inLen, CmdSet& reply) {
    if (in == nullptr) return ARGUMENTBAD;
    // The status byte is mandatory; an answer of exactly one byte is valid and delivers zero data
    // bytes.
    if (inLen == 0) return RECEIVE_DATA_INVALID;
    auto& set = static_cast<CmdSet_Simplest&>(reply);
    // Stored before delivery, so the status is known even when the data does not fit the reply
    // buffer.
    set.m_status = in[0];
    return set.deliverInData(in + 1, inLen - 1);
}
