// What the application, file, container and fingerprint tests share: bytes
// from hex, a new application created and opened on the simulated key, and
// the card's security state set as a verified PIN leaves it.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "APIs/SKFAPI/SKFAPI_AppRecords.h"
#include "COSAPI/skf/SkfKeyFixture.h"

namespace skfapps {

using Bytes = std::vector<uint8_t>;

constexpr uint32_t kEveryone = 0xFF;
constexpr uint32_t kUser = 0x10;

// "80 22 00 00" and the like.
inline Bytes Hex(const std::string& text) {
    Bytes out;
    std::string digits;
    for (char c : text) {
        if (c != ' ') digits.push_back(c);
    }
    for (size_t i = 0; i + 1 < digits.size(); i += 2) {
        out.push_back(static_cast<uint8_t>(std::stoul(digits.substr(i, 2), nullptr, 16)));
    }
    return out;
}

inline Bytes Cat(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

inline Bytes Text(const std::string& s) { return Bytes(s.begin(), s.end()); }

// A name's bytes, as the operations take them.
inline const uint8_t* Name(const std::string& s) { return reinterpret_cast<const uint8_t*>(s.data()); }

inline Struct_cosAPPLICATIONINFO AppInfo(const std::string& name, uint32_t createFileRights = kEveryone) {
    Struct_cosAPPLICATIONINFO info{};
    std::memcpy(info.name, name.data(), std::min(name.size(), sizeof info.name));
    std::memcpy(info.adminPin, "admin-12", 8);
    std::memcpy(info.userPin, "user-123", 8);
    info.adminPinRetryCount = 10;
    info.userPinRetryCount = 6;
    info.createFileRights = createFileRights;
    return info;
}

// The key as device authentication leaves it: applications may be created
// and deleted.
inline void Authenticate(skfsim::SkfCard& card) {
    card.withState([](skfsim::CardState& s) { s.device.authenticated = true; });
}

// The application's user PIN as verified (true) or not.
inline void SetUserVerified(skfsim::SkfCard& card, uint16_t appId, bool verified) {
    card.withState([&](skfsim::CardState& s) { s.applications.at(appId).userVerified = verified; });
}

// Creates and opens an application; its id as the simulated key reports it
// (bytes 6-7 of the open information).
inline uint16_t OpenNewApp(skftest::SkfKey& key, const std::string& name, uint32_t createFileRights = kEveryone) {
    Authenticate(key.card());
    const Struct_cosAPPLICATIONINFO info = AppInfo(name, createFileRights);
    EXPECT_EQ(key.skf().createApplication(key.handle(), key.settings(), &info), OK);
    _COSAPI_SKF_AppOpenInfo open{};
    EXPECT_EQ(key.skf().openApplication(key.handle(), key.settings(), Name(name), name.size(), &open), OK);
    return open.half6;
}

}  // namespace skfapps
