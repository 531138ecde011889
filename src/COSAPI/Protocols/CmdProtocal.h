// The root of the device protocols. A protocol wraps a request command set
// into one frame and unwraps a received frame into a reply set; it picks the
// routine by exact comparison of the set's type name with the kinds it
// accepts, and answers any other kind with CMDSET_UNSUPPORTED.
//
// A derived protocol lists its kinds in comparison order (acceptedKinds)
// and implements wrapKind and unwrapKind, which receive the index of the
// matching kind and may cast the set to that kind's class.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "COSCommon.h"
#include "Protocols/CmdCryptParam.h"
#include "Protocols/CmdSet.h"
#include "Protocols/ProtocalParam.h"

class CmdProtocal {
public:
    CmdProtocal() = default;
    virtual ~CmdProtocal();

    CmdProtocal(const CmdProtocal&) = delete;
    CmdProtocal& operator=(const CmdProtocal&) = delete;

    // Empty in every protocol; nothing reads it.
    const std::string& getName() const { return m_name; }

    // The number of sync bytes that open every received frame.
    virtual uint32_t getSyncByteLen(uint64_t* len);
    // Checks the sync bytes at the start of data.
    virtual uint32_t checkSyncBytes(const uint8_t* data, uint64_t len);
    // Checks one received byte against the sync byte at index.
    virtual uint32_t checkSyncByte(uint8_t byte, uint64_t index);

    // Builds the frame of a request. Null request: ARGUMENTBAD; a kind not
    // accepted: CMDSET_UNSUPPORTED, output untouched. The routines follow the
    // buffer convention: null outLen ARGUMENTBAD, null out asks for the size,
    // a short capacity BUFFER_TOO_SMALL.
    virtual uint32_t wrapCmd(const CmdCryptParam* crypt, ProtocalParam* param, const CmdSet* request, uint8_t* out,
                             uint64_t* outLen);
    // Checks a received frame and fills the reply set. Null reply:
    // ARGUMENTBAD; a kind not accepted: CMDSET_UNSUPPORTED.
    virtual uint32_t unwrapCmd(const CmdCryptParam* crypt, ProtocalParam* param, const uint8_t* in, uint64_t inLen,
                               CmdSet* reply);

    // The index of the accepted kind whose type name equals the set's, or
    // kindCount when there is none.
    size_t findKind(const CmdSet& set) const;

protected:
    // The type names this protocol accepts, in order of comparison.
    virtual std::span<const char* const> acceptedKinds() const = 0;
    virtual uint32_t wrapKind(size_t kind, const CmdCryptParam* crypt, ProtocalParam* param, const CmdSet& request,
                              uint8_t* out, uint64_t* outLen) = 0;
    virtual uint32_t unwrapKind(size_t kind, const CmdCryptParam* crypt, ProtocalParam* param, const uint8_t* in,
                                uint64_t inLen, CmdSet& reply) = 0;

private:
    std::string m_name;
};
