/*
 * Holds one lock-module package and converts between package types and wire identifiers.
 * compose_package fills the fields, and serializePayload then writes code and data; address,
 * identifier and sum are not part of its output. One table serves both lookup directions.
 */
#include "Protocols/CmdSet_LockModule.h"

#include <cstring>
#include <new>

namespace {

struct PackageIdRow {
    CmdSet_LockModule::_PackageType type;
    uint8_t id;
};

// Type values and identifiers differ (type 3 is 08, type 4 is 07), so a type must not be sent as
// it is.
constexpr PackageIdRow kPackageIds[] = {
    {CmdSet_LockModule::PACKAGE_COMMAND, 0x01},
    {CmdSet_LockModule::PACKAGE_DATA, 0x02},
    {CmdSet_LockModule::PACKAGE_END_OF_DATA, 0x08},
    {CmdSet_LockModule::PACKAGE_ACKNOWLEDGE, 0x07},
};

}  // namespace

CmdSet_LockModule::CmdSet_LockModule() : CmdSet("CMDSET_LOCKMODULE") {}

uint32_t CmdSet_LockModule::compose_package(_PackageType type, const uint8_t* address, uint8_t code,
                                            const uint8_t* data, uint64_t len) {
    if (address == nullptr) return ARGUMENTBAD;
    // The copy is made before any field changes, so a failed allocation leaves the earlier package
    // whole, and data may even point into m_bytes.
    std::vector<uint8_t> bytes;
    if (data != nullptr && len > 0) {
        try {
            bytes.assign(data, data + len);
        } catch (const std::bad_alloc&) {
            return HOST_MEMORY;
        } catch (const std::length_error&) {
            return ARGUMENTBAD;
        }
    }
    m_packageType = type;
    std::memcpy(m_address, address, kAddressBytes);
    m_code = code;
    m_bytes.swap(bytes);
    return OK;
}

uint32_t CmdSet_LockModule::packageIdOf(uint32_t type, uint8_t* id) {
    for (const PackageIdRow& row : kPackageIds) {
        if (row.type == type) {
            // A null id makes the call a mere test of the type, as serializePayload uses it.
            if (id != nullptr) *id = row.id;
            return OK;
        }
    }
    return NOT_SUPPORTED;
}

uint32_t CmdSet_LockModule::packageTypeOf(uint8_t id, _PackageType* type) {
    for (const PackageIdRow& row : kPackageIds) {
        if (row.id == id) {
            if (type != nullptr) *type = row.type;
            return OK;
        }
    }
    return NOT_SUPPORTED;
}

uint32_t CmdSet_LockModule::serializePayload(uint8_t* out, uint64_t* len) const {
    if (len == nullptr) return ARGUMENTBAD;
    if (packageIdOf(m_packageType, nullptr) != OK) return NOT_SUPPORTED;
    const bool withCode = carriesCode(m_packageType);
    // Three data bytes need 4 in a command or acknowledge package and 3 in the other two types.
    const uint64_t needed = (withCode ? 1 : 0) + m_bytes.size();
    const uint32_t rc = CmdSet_CheckOutput(out, len, needed);
    if (rc != OK || out == nullptr) return rc;
    uint8_t* p = out;
    if (withCode) *p++ = m_code;
    if (!m_bytes.empty()) std::memcpy(p, m_bytes.data(), m_bytes.size());
    *len = needed;
    return OK;
}
