/*
 * Answers the file commands for an application that is already open, working directly on the file
 * map that application holds. The dispatcher at the end picks a handler by instruction byte; each
 * one looks its file up by name and, where rights apply, checks them before touching the contents.
 * A file gets its full size when it is created, and later writes only overwrite bytes within it.
 * Refusals come back as status words, while an instruction outside this set yields no answer at
 * all.
 */
#include "sim/skf/SkfFilesApplet.h"

#include <algorithm>
#include <string>
#include <vector>

#include "sim/skf/SkfAccess.h"

namespace skfsim {

namespace {

// A 32-byte padded name, then size, read rights and write rights as big-endian 32-bit values: 32 +
// 3 * 4 = 44.
constexpr size_t kAttributeBytes = 44;

// The pointer refers to the entry inside the map, so it must not be used after that entry is
// erased.
SkfFile* findFile(SkfApplication& app, const std::string& name) {
    auto it = app.files.find(name);
    return it != app.files.end() ? &it->second : nullptr;
}

Answer create(SkfApplication& app, const Apdu& apdu) {
    if (apdu.data.size() != kAttributeBytes) return Answer::status(kSwWrongLength);
    const uint8_t* b = apdu.data.data();
    const std::string name = paddedName(b, 32);
    if (name.empty()) return Answer::status(kSwWrongData);
    // Checked before the duplicate test, so without create rights the answer is the same whether
    // or not the name is taken.
    if (!granted(app, app.createFileRights)) return Answer::status(kSwSecurityNotSatisfied);
    if (app.files.count(name) != 0) return Answer::status(kSwExists);
    const uint32_t size = be32(b + 32);
    if (size > SkfFilesApplet::kMaxFileBytes) return Answer::status(kSwNoSpace);
    SkfFile file;
    // The contents start as zeros; a size of 0 is accepted and gives an empty file.
    file.data.assign(size, 0);
    file.readRights = be32(b + 36);
    file.writeRights = be32(b + 40);
    app.files.emplace(name, std::move(file));
    return Answer::ok();
}

Answer remove(SkfApplication& app, const Apdu& apdu) {
    const std::string name(apdu.data.begin(), apdu.data.end());
    SkfFile* file = findFile(app, name);
    if (file == nullptr) return Answer::status(kSwFileNotFound);
    if (!granted(app, file->writeRights)) return Answer::status(kSwSecurityNotSatisfied);
    app.files.erase(name);
    return Answer::ok();
}

Answer list(const SkfApplication& app) {
    if (app.files.empty()) return Answer::ok();
    std::vector<std::string> names;
    for (const auto& [name, file] : app.files) names.push_back(name);
    return Answer::ok(nameList(names));
}

// Needs no read or write rights, only an open application.
Answer info(SkfApplication& app, const Apdu& apdu) {
    SkfFile* file = findFile(app, std::string(apdu.data.begin(), apdu.data.end()));
    if (file == nullptr) return Answer::status(kSwFileNotFound);
    Bytes out;
    putBe32(out, static_cast<uint32_t>(file->data.size()));
    putBe32(out, file->readRights);
    putBe32(out, file->writeRights);
    return Answer::ok(out);
}

// Read piece: application id, offset, piece length, name length, name.
Answer read(CardState& state, const Apdu& apdu) {
    const Bytes& d = apdu.data;
    // The first test must come first: it guarantees that the length field at bytes 6 and 7 exists
    // before it is read.
    if (d.size() < 8 || d.size() != 8u + be16(&d[6])) return Answer::status(kSwWrongLength);
    SkfApplication* app = openApplication(state, be16(&d[0]));
    if (app == nullptr) return Answer::status(kSwStateInvalid);
    SkfFile* file = findFile(*app, std::string(d.begin() + 8, d.end()));
    if (file == nullptr) return Answer::status(kSwFileNotFound);
    if (!granted(*app, file->readRights)) return Answer::status(kSwSecurityNotSatisfied);
    const size_t offset = be16(&d[2]);
    const size_t length = be16(&d[4]);
    // An offset equal to the size is refused too, so an empty file cannot be read at all.
    if (offset >= file->data.size()) return Answer::status(kSwOutsideFile);
    // With a 100-byte file, offset 90 and length 20, the end is clipped from 110 to 100 and 10
    // bytes are returned.
    const size_t end = std::min(file->data.size(), offset + length);
    return Answer::ok(Bytes(file->data.begin() + static_cast<std::ptrdiff_t>(offset),
                            file->data.begin() + static_cast<std::ptrdiff_t>(end)));
}

// Write piece: application id, offset, name length, name, piece length, data.
Answer write(CardState& state, const Apdu& apdu) {
    const Bytes& d = apdu.data;
    if (d.size() < 6) return Answer::status(kSwWrongLength);
    const size_t nameLen = be16(&d[4]);
    // The piece length sits right after the name, so its position is only known to be inside the
    // data once the first test passes. A 3-byte name and a 5-byte piece need exactly 8 + 3 + 5 =
    // 16 bytes.
    if (d.size() < 8 + nameLen || d.size() != 8 + nameLen + be16(&d[6 + nameLen])) {
        return Answer::status(kSwWrongLength);
    }
    SkfApplication* app = openApplication(state, be16(&d[0]));
    if (app == nullptr) return Answer::status(kSwStateInvalid);
    const auto nameAt = d.begin() + 6;
    SkfFile* file = findFile(*app, std::string(nameAt, nameAt + static_cast<std::ptrdiff_t>(nameLen)));
    if (file == nullptr) return Answer::status(kSwFileNotFound);
    if (!granted(*app, file->writeRights)) return Answer::status(kSwSecurityNotSatisfied);
    const size_t offset = be16(&d[2]);
    const size_t length = d.size() - 8 - nameLen;
    // Unlike a read, a piece that runs past the end is refused whole and nothing is written.
    if (offset + length > file->data.size()) return Answer::status(kSwOutsideFile);
    std::copy(d.end() - static_cast<std::ptrdiff_t>(length), d.end(),
              file->data.begin() + static_cast<std::ptrdiff_t>(offset));
    return Answer::ok();
}

}  // namespace

std::optional<Answer> SkfFilesApplet::handle(SkfCard&, CardState& state, const Apdu& apdu) {
    if (apdu.cla != 0x80) return std::nullopt;
    if (apdu.ins == 0x38) return read(state, apdu);
    if (apdu.ins == 0x3A) return write(state, apdu);
    // Filtered before the application lookup, so a foreign instruction gets no answer instead of
    // an invalid-state status.
    if (apdu.ins != 0x30 && apdu.ins != 0x32 && apdu.ins != 0x34 && apdu.ins != 0x36) return std::nullopt;
    // These name the application in P1 P2.
    SkfApplication* app = openApplication(state, static_cast<uint16_t>(apdu.p1 << 8 | apdu.p2));
    if (app == nullptr) return Answer::status(kSwStateInvalid);
    switch (apdu.ins) {
        case 0x30: return create(*app, apdu);
        case 0x32: return remove(*app, apdu);
        case 0x34: return list(*app);
        default: return info(*app, apdu);
    }
}

}  // namespace skfsim
