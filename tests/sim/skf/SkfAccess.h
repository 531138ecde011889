// What the application, file and container applets share: finding an open
// application, the access rights of GM/T 0016 and the name lists.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "sim/skf/SkfCardState.h"

namespace skfsim {

constexpr uint16_t kSwStateInvalid = 0x6985;  // conditions of use not satisfied
constexpr uint16_t kSwFileNotFound = 0x6A82;
constexpr uint16_t kSwNoSpace = 0x6A84;
constexpr uint16_t kSwExists = 0x6A92;
constexpr uint16_t kSwOutsideFile = 0x6B00;

// Access rights.
constexpr uint32_t kRightsNever = 0x00;
constexpr uint32_t kRightsAdmin = 0x01;
constexpr uint32_t kRightsUser = 0x10;
constexpr uint32_t kRightsEveryone = 0xFF;

inline bool granted(const SkfApplication& app, uint32_t rights) {
    if (rights == kRightsEveryone) return true;
    return ((rights & kRightsAdmin) != 0 && app.adminVerified) || ((rights & kRightsUser) != 0 && app.userVerified);
}

// The application with this id, when it is open.
inline SkfApplication* openApplication(CardState& state, uint16_t appId) {
    auto it = state.applications.find(appId);
    return it != state.applications.end() && it->second.open ? &it->second : nullptr;
}

inline uint16_t be16(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }
inline uint32_t be32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 | static_cast<uint32_t>(p[2]) << 8 |
           p[3];
}
inline void putBe16(std::vector<uint8_t>& out, uint16_t v) {
    out.push_back(static_cast<uint8_t>(v >> 8));
    out.push_back(static_cast<uint8_t>(v));
}
inline void putBe32(std::vector<uint8_t>& out, uint32_t v) {
    putBe16(out, static_cast<uint16_t>(v >> 16));
    putBe16(out, static_cast<uint16_t>(v));
}

// A name held in a fixed field, up to its first 0.
inline std::string paddedName(const uint8_t* field, size_t size) {
    size_t n = 0;
    while (n < size && field[n] != 0) ++n;
    return std::string(field, field + n);
}

// Names as the key lists them: each ends with a 0, and a 0 ends the list.
template <class Names>
std::vector<uint8_t> nameList(const Names& names) {
    std::vector<uint8_t> out;
    for (const std::string& name : names) {
        out.insert(out.end(), name.begin(), name.end());
        out.push_back(0);
    }
    out.push_back(0);
    return out;
}

}  // namespace skfsim
