// A lock-module package: its type, the 4-byte module address, a code byte
// and data. The reply set is filled from the received package the same way.
#pragma once

#include <cstdint>
#include <vector>

#include "Protocols/CmdSet.h"

class CmdSet_LockModule : public CmdSet {
public:
    enum _PackageType : uint32_t {
        PACKAGE_COMMAND = 1,
        PACKAGE_DATA = 2,
        PACKAGE_END_OF_DATA = 3,
        PACKAGE_ACKNOWLEDGE = 4,
    };
    static constexpr uint64_t kAddressBytes = 4;

    CmdSet_LockModule();

    // Stores the type, the 4 bytes at address and the code, and replaces the
    // data with a copy of len bytes (none when data is null or len 0).
    // ARGUMENTBAD for a null address; HOST_MEMORY when no copy can be made.
    uint32_t compose_package(_PackageType type, const uint8_t* address, uint8_t code, const uint8_t* data,
                             uint64_t len);

    // The package identifier of a type (01, 02, 08, 07); NOT_SUPPORTED for
    // another type.
    static uint32_t packageIdOf(uint32_t type, uint8_t* id);
    // The type a received package identifier names; NOT_SUPPORTED for an
    // identifier no type has.
    static uint32_t packageTypeOf(uint8_t id, _PackageType* type);
    // Whether packages of this type carry the code byte ahead of the data.
    static bool carriesCode(uint32_t type) { return type == PACKAGE_COMMAND || type == PACKAGE_ACKNOWLEDGE; }

    // The package payload: the code then the data for command and
    // acknowledge packages, the data alone for the others. Buffer convention
    // of the serialisers; NOT_SUPPORTED for an unknown type.
    uint32_t serializePayload(uint8_t* out, uint64_t* len) const;

    _PackageType m_packageType{};
    uint8_t m_address[kAddressBytes] = {};
    uint8_t m_code = 0;
    std::vector<uint8_t> m_bytes;
};
