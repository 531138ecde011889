/*
 * Refuses wrapping and unwrapping alike, without touching the buffers, the lengths or the reply.
 */
#include "Protocols/CmdProtocal_CCoreCryptStore.h"

CmdProtocal_CCoreCryptStore::~CmdProtocal_CCoreCryptStore() = default;

// The empty span names no set, and the two methods below refuse whatever kind they are given.
std::span<const char* const> CmdProtocal_CCoreCryptStore::acceptedKinds() const { return {}; }

uint32_t CmdProtocal_CCoreCryptStore::wrapKind(size_t, const CmdCryptParam*, ProtocalParam*, const CmdSet&, uint8_t*,
                                               uint64_t*) {
    return CMDSET_UNSUPPORTED;
}

uint32_t CmdProtocal_CCoreCryptStore::unwrapKind(size_t, const CmdCryptParam*, ProtocalParam*, const uint8_t*,
                                                 uint64_t, CmdSet&) {
    return CMDSET_UNSUPPORTED;
}
