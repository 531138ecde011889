/*
 * Manages the containers of one application and the certificates stored in them. The handler
 * resolves the leading application id to an open application, then passes on the rest of the data
 * as a container name or, for closing and the certificate commands, as a container id. Create and
 * open reply with that id, which the later commands use. Ids are counted separately in each
 * application.
 */
#include "sim/skf/SkfContainersApplet.h"

#include <string>
#include <vector>

#include "sim/skf/SkfAccess.h"

namespace skfsim {

namespace {

constexpr size_t kMaxNameBytes = 64;
constexpr uint8_t kSignFlag = 1;
constexpr uint8_t kExchangeFlag = 0;

SkfContainer* byName(SkfApplication& app, const std::string& name, uint16_t* id) {
    for (auto& [cid, container] : app.containers) {
        if (container.name == name) {
            *id = cid;
            return &container;
        }
    }
    return nullptr;
}

Bytes idReply(uint16_t id) {
    Bytes out;
    putBe16(out, id);
    return out;
}

Answer create(SkfApplication& app, const std::string& name) {
    // A name of 64 bytes is accepted, one of 65 is not. This comes before the PIN check, so a bad
    // name is reported even when the user is not verified.
    if (name.empty() || name.size() > kMaxNameBytes) return Answer::status(kSwWrongData);
    if (!app.userVerified) return Answer::status(kSwSecurityNotSatisfied);
    uint16_t id = 0;
    if (byName(app, name, &id) != nullptr) return Answer::status(kSwExists);
    // The lowest free id is used, so an id can return after its container was deleted.
    id = 1;
    while (app.containers.count(id) != 0) ++id;
    SkfContainer container;
    container.name = name;
    // A new container starts out open, with no separate open command.
    container.open = true;
    app.containers.emplace(id, std::move(container));
    return Answer::ok(idReply(id));
}

Answer open(SkfApplication& app, const std::string& name) {
    uint16_t id = 0;
    SkfContainer* container = byName(app, name, &id);
    if (container == nullptr) return Answer::status(kSwFileNotFound);
    container->open = true;
    return Answer::ok(idReply(id));
}

Answer remove(SkfApplication& app, const std::string& name) {
    if (!app.userVerified) return Answer::status(kSwSecurityNotSatisfied);
    uint16_t id = 0;
    if (byName(app, name, &id) == nullptr) return Answer::status(kSwFileNotFound);
    app.containers.erase(id);
    return Answer::ok();
}

Answer describe(SkfApplication& app, const std::string& name) {
    uint16_t id = 0;
    const SkfContainer* container = byName(app, name, &id);
    if (container == nullptr) return Answer::status(kSwFileNotFound);
    Bytes out{0};    // key type: no key pair yet
    putBe32(out, 0);  // signing key bits
    putBe32(out, 0);  // exchange key bits
    // An empty vector means no certificate, which holds because importCert refuses one of zero
    // length.
    out.push_back(container->signCert.empty() ? 0 : 1);
    out.push_back(container->exchangeCert.empty() ? 0 : 1);
    return Answer::ok(out);
}

Answer list(const SkfApplication& app) {
    std::vector<std::string> names;
    for (const auto& [cid, container] : app.containers) names.push_back(container.name);
    // Without containers the reply is a single 0, the end mark of the list. Names come in id
    // order, as the map is sorted.
    return Answer::ok(nameList(names));
}

SkfContainer* byId(SkfApplication& app, uint16_t id) {
    auto it = app.containers.find(id);
    return it != app.containers.end() ? &it->second : nullptr;
}

// Application id, container id, flag, 32-bit length, certificate.
Answer importCert(SkfApplication& app, const Bytes& d) {
    // The size test must come first: it keeps the subtraction from wrapping and the length field
    // readable. A certificate of 100 bytes takes a field of 109, with 100 at offset 5.
    if (d.size() < 9 || d.size() - 9 != be32(&d[5])) return Answer::status(kSwWrongLength);
    if (d.size() == 9) return Answer::status(kSwWrongData);
    if (d[4] != kSignFlag && d[4] != kExchangeFlag) return Answer::status(kSwWrongData);
    if (!app.userVerified) return Answer::status(kSwSecurityNotSatisfied);
    SkfContainer* container = byId(app, be16(&d[2]));
    if (container == nullptr) return Answer::status(kSwFileNotFound);
    (d[4] == kSignFlag ? container->signCert : container->exchangeCert).assign(d.begin() + 9, d.end());
    return Answer::ok();
}

Answer exportCert(SkfApplication& app, const Apdu& apdu) {
    if (apdu.data.size() != 4) return Answer::status(kSwWrongLength);
    // On export the flag travels in P1, while import carries it in the data at offset 4.
    if (apdu.p1 != kSignFlag && apdu.p1 != kExchangeFlag) return Answer::status(kSwWrongP1P2);
    SkfContainer* container = byId(app, be16(&apdu.data[2]));
    if (container == nullptr) return Answer::status(kSwFileNotFound);
    const Bytes& cert = apdu.p1 == kSignFlag ? container->signCert : container->exchangeCert;
    if (cert.empty()) return Answer::status(kSwNotFound);
    Bytes out;
    putBe32(out, static_cast<uint32_t>(cert.size()));
    out.insert(out.end(), cert.begin(), cert.end());
    return Answer::ok(out);
}

}  // namespace

std::optional<Answer> SkfContainersApplet::handle(SkfCard&, CardState& state, const Apdu& apdu) {
    // Even instructions from 0x40 to 0x4E belong here, eight in all. Anything else is left to the
    // other applets.
    if (apdu.cla != 0x80 || apdu.ins < 0x40 || apdu.ins > 0x4E || apdu.ins % 2 != 0) return std::nullopt;
    const Bytes& d = apdu.data;
    if (d.size() < 2) return Answer::status(kSwWrongLength);
    SkfApplication* app = openApplication(state, be16(&d[0]));
    // An unknown application and a closed one get the same status, since openApplication returns
    // null for both.
    if (app == nullptr) return Answer::status(kSwStateInvalid);
    // Built for every command; those that carry an id or no name simply ignore it.
    const std::string name(d.begin() + 2, d.end());
    switch (apdu.ins) {
        case 0x40: return create(*app, name);
        case 0x42: return open(*app, name);
        case 0x44: {
            if (d.size() != 4) return Answer::status(kSwWrongLength);
            SkfContainer* container = byId(*app, be16(&d[2]));
            if (container == nullptr) return Answer::status(kSwFileNotFound);
            container->open = false;
            return Answer::ok();
        }
        case 0x46: return list(*app);
        case 0x48: return remove(*app, name);
        case 0x4A: return describe(*app, name);
        case 0x4C: return importCert(*app, d);
        // Can only be 0x4E, because the test at the top let nothing else through.
        default: return exportCert(*app, apdu);
    }
}

}  // namespace skfsim
