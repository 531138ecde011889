/*
 * Dispatches a command set to the derived protocol's routine: findKind turns the set's type name
 * into an index, and wrapCmd or unwrapCmd passes that index on to wrapKind or unwrapKind. The
 * sync-byte methods answer NOT_SUPPORTED unless a derived protocol overrides them.
 */
#include "Protocols/CmdProtocal.h"

CmdProtocal::~CmdProtocal() = default;

uint32_t CmdProtocal::getSyncByteLen(uint64_t* len) { return NOT_SUPPORTED; }

uint32_t CmdProtocal::checkSyncBytes(const uint8_t* data, uint64_t len) { return NOT_SUPPORTED; }

uint32_t CmdProtocal::checkSyncByte(uint8_t byte, uint64_t index) { return NOT_SUPPORTED; }

size_t CmdProtocal::findKind(const CmdSet& set) const {
    const std::span<const char* const> kinds = acceptedKinds();
    for (size_t i = 0; i < kinds.size(); ++i) {
        if (set.getName() == kinds[i]) return i;
    }
    // One past the last index means no match; an empty list gives 0, which the callers also read
    // as unsupported.
    return kinds.size();
}

uint32_t CmdProtocal::wrapCmd(const CmdCryptParam* crypt, ProtocalParam* param, const CmdSet* request, uint8_t* out,
                              uint64_t* outLen) {
    if (request == nullptr) return ARGUMENTBAD;
    const size_t kind = findKind(*request);
    if (kind == acceptedKinds().size()) return CMDSET_UNSUPPORTED;
    // The index is a position in acceptedKinds, so reordering that list changes what wrapKind and
    // unwrapKind receive.
    return wrapKind(kind, crypt, param, *request, out, outLen);
}

uint32_t CmdProtocal::unwrapCmd(const CmdCryptParam* crypt, ProtocalParam* param, const uint8_t* in, uint64_t inLen,
                                CmdSet* reply) {
    if (reply == nullptr) return ARGUMENTBAD;
    const size_t kind = findKind(*reply);
    if (kind == acceptedKinds().size()) return CMDSET_UNSUPPORTED;
    return unwrapKind(kind, crypt, param, in, inLen, *reply);
}
