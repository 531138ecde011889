/*
 * Keeps the key's table of applications: commands add an entry, remove it, list the names, or
 * switch an entry between open and closed. Create, delete and open work by name, close by the id
 * that open replied with. The open flag set here is what openApplication tests before other
 * applets may work inside an application, so a host has to open an application first. Creating and
 * deleting also need an earlier device authentication.
 */
#include "sim/skf/SkfAppsApplet.h"

#include <string>
#include <vector>

#include "sim/skf/SkfAccess.h"

namespace skfsim {

namespace {

constexpr size_t kCreateBodyBytes = 80;

SkfApplication* byName(CardState& state, const std::string& name) {
    for (auto& [id, app] : state.applications) {
        // The pointer stays valid until this entry is erased, since std::map does not move its
        // nodes. The first match is enough because create refuses a second application of the same
        // name.
        if (app.name == name) return &app;
    }
    return nullptr;
}

// A PIN shorter than the field ends at its first 0; one of the full 16 bytes has no terminator.
std::vector<uint8_t> pinFrom(const uint8_t* field) {
    const std::string pin = paddedName(field, 16);
    return {pin.begin(), pin.end()};
}

Answer create(CardState& state, const Apdu& apdu) {
    if (apdu.data.size() != kCreateBodyBytes) return Answer::status(kSwWrongLength);
    if (!state.device.authenticated) return Answer::status(kSwSecurityNotSatisfied);
    const uint8_t* b = apdu.data.data();
    SkfApplication app;
    app.name = paddedName(b, 32);
    // Offsets add up from the field widths: name 0 to 31, PIN 32 to 47, retries 48 to 51, and the
    // same pattern again from 52.
    app.adminPin = pinFrom(b + 32);
    const uint32_t adminRetries = be32(b + 48);
    app.userPin = pinFrom(b + 52);
    const uint32_t userRetries = be32(b + 68);
    app.createFileRights = be32(b + 72);
    if (app.name.empty() || app.adminPin.empty() || app.userPin.empty()) return Answer::status(kSwWrongData);
    // The range is tested on the 32-bit values, before the casts below: 257 would otherwise narrow
    // to 1 and pass.
    if (adminRetries == 0 || adminRetries > 15 || userRetries == 0 || userRetries > 15) {
        return Answer::status(kSwWrongData);
    }
    if (byName(state, app.name) != nullptr) return Answer::status(kSwExists);
    app.adminMaxRetries = app.adminRetriesLeft = static_cast<uint8_t>(adminRetries);
    app.userMaxRetries = app.userRetriesLeft = static_cast<uint8_t>(userRetries);
    // Takes the lowest free id, so with 1 and 3 in use the next is 2, and a deleted id is given
    // out again.
    uint16_t id = 1;
    while (state.applications.count(id) != 0) ++id;
    app.id = id;
    state.applications.emplace(id, std::move(app));
    return Answer::ok();
}

Answer list(CardState& state) {
    // With no applications the reply has no data at all, where nameList would give a single 0.
    if (state.applications.empty()) return Answer::ok();
    std::vector<std::string> names;
    for (const auto& [id, app] : state.applications) names.push_back(app.name);
    return Answer::ok(nameList(names));
}

Answer remove(CardState& state, const Apdu& apdu) {
    if (!state.device.authenticated) return Answer::status(kSwSecurityNotSatisfied);
    // The whole data field is the name, so a trailing 0 would prevent a match.
    SkfApplication* app = byName(state, std::string(apdu.data.begin(), apdu.data.end()));
    if (app == nullptr) return Answer::status(kSwFileNotFound);
    state.applications.erase(app->id);
    return Answer::ok();
}

Answer open(CardState& state, const Apdu& apdu) {
    SkfApplication* app = byName(state, std::string(apdu.data.begin(), apdu.data.end()));
    if (app == nullptr) return Answer::status(kSwFileNotFound);
    app->open = true;
    Bytes info;
    putBe32(info, app->createFileRights);
    info.push_back(app->adminMaxRetries);
    // These are the limits set at creation, not the tries left.
    info.push_back(app->userMaxRetries);
    putBe16(info, app->id);
    putBe16(info, 0);
    return Answer::ok(info);
}

Answer close(CardState& state, const Apdu& apdu) {
    if (apdu.data.size() != 2) return Answer::status(kSwWrongLength);
    auto it = state.applications.find(be16(apdu.data.data()));
    if (it == state.applications.end()) return Answer::status(kSwFileNotFound);
    SkfApplication& app = it->second;
    // Closing ends the application's security state and its containers.
    app.open = app.adminVerified = app.userVerified = false;
    for (auto& [cid, container] : app.containers) container.open = false;
    return Answer::ok();
}

}  // namespace

std::optional<Answer> SkfAppsApplet::handle(SkfCard&, CardState& state, const Apdu& apdu) {
    if (apdu.cla != 0x80) return std::nullopt;
    switch (apdu.ins) {
        case 0x20: return create(state, apdu);
        case 0x22: return list(state);
        case 0x24: return remove(state, apdu);
        case 0x26: return open(state, apdu);
        case 0x28: return close(state, apdu);
        default: return std::nullopt;
    }
}

}  // namespace skfsim
