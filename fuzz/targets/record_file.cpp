// The record-file reader and the reconciliation of a user's records with the
// module's templates. The input holds the module's template list, the
// service's index range, which records count as this module's, an optional
// finger name, and up to five record files as they lie on disk (any length:
// the reader takes short and long files).
//
// Each file is parsed alone first: it is refused exactly when its length
// field runs past the data field, and otherwise read as its bytes followed
// by zeros; a record built back from what was read describes the same
// template. Then the files are put in a user folder and reconciled: the
// records reported valid are this module's, carry the name asked for and
// match a template in range; asking twice gives the same answer; afterwards
// no record of this module with that name is left whose template is gone,
// and records of other modules and malformed files are all still there.
#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "COSCommon.h"
#include "FuzzCheck.h"
#include "FuzzReader.h"
#include "devices/fingerStorage.h"

namespace {

constexpr const char* kUser = "user";
constexpr size_t kMaxModuleRecords = 8;
constexpr size_t kMaxFiles = 6;
constexpr size_t kLengthFieldOffset = 169;

constexpr uint8_t kFlagAllMine = 0x01;
constexpr uint8_t kFlagByName = 0x02;

// A storage root of the process's own, removed when the fuzzer exits.
fingerStorage& storage() {
    // Never destroyed: the exit handler still needs the path.
    static const std::string* root = [] {
        const char* tmp = std::getenv("TMPDIR");
        auto* path = new std::string(std::string(tmp != nullptr ? tmp : "/tmp") + "/m7081-records-XXXXXX");
        FUZZ_CHECK(::mkdtemp(path->data()) != nullptr);
        return path;
    }();
    static fingerStorage* instance = [] {
        std::atexit([] { fingerStorage::rmdir(root->c_str()); });
        return new fingerStorage(*root + "/");
    }();
    return *instance;
}

struct Mine {
    bool all;
    uint8_t serialMark;
};

uint32_t isMine(const _zq_store_data* image, void* context) {
    const auto* mine = static_cast<const Mine*>(context);
    return mine->all || image->serial[0] == mine->serialMark ? OK : IN_DATA_INVALID;
}

bool nameIs(const _zq_store_data& image, const char* name) {
    return name == nullptr || (strnlen(image.fingerName, kStoreNameBytes) == std::strlen(name) &&
                               std::strncmp(image.fingerName, name, kStoreNameBytes) == 0);
}

// The record as the reader must see it: the file's bytes, then zeros.
std::vector<uint8_t> padded(const std::vector<uint8_t>& file) {
    std::vector<uint8_t> image(kStoreRecordBytes, 0);
    std::copy_n(file.begin(), std::min(file.size(), kStoreRecordBytes), image.begin());
    return image;
}

uint32_t lengthField(const std::vector<uint8_t>& image) {
    uint32_t length = 0;
    std::memcpy(&length, image.data() + kLengthFieldOffset, sizeof(length));
    return length;
}

void checkParse(const std::vector<uint8_t>& file) {
    _zq_store_data image;
    // The reader always hands over a buffer, also for an empty file.
    static const uint8_t kNothing = 0;
    const uint32_t rc = fingerStorage::parseStoreData(file.empty() ? &kNothing : file.data(), file.size(), &image);
    const std::vector<uint8_t> expected = padded(file);
    if (lengthField(expected) > kStoreDataBytes) {
        FUZZ_CHECK(rc == IN_DATA_INVALID);
        return;
    }
    FUZZ_CHECK(rc == OK);
    FUZZ_CHECK(std::memcmp(&image, expected.data(), kStoreRecordBytes) == 0);

    // The same template written back as a record reads as the same record.
    if (strnlen(image.fingerName, kStoreNameBytes) == kStoreNameBytes) return;
    uint64_t index = 0;
    for (size_t i = 0; i < 4; ++i) index = index << 8 | image.data[i];
    if (image.type == kStoreTypeIndex || (image.type == kStoreTypeData && image.dataLength > 0)) {
        _zq_store_data rebuilt;
        FUZZ_CHECK(fingerStorage::fpRecord2StoreData(image.state, image.serial, image.fingerName, image.type, index,
                                                     image.data, image.dataLength, &rebuilt) == OK);
        FUZZ_CHECK(fingerStorage::isSameRecord(&rebuilt, image.type, index, image.data, image.dataLength) == OK);
    }
}

bool matchesTemplate(const _zq_store_data& image, const std::vector<fingerModuleRecord>& module, uint64_t start,
                     uint64_t total) {
    return std::any_of(module.begin(), module.end(), [&](const fingerModuleRecord& record) {
        return record.slot >= start && record.slot - start < total &&
               fingerStorage::isSameRecord(&image, record.type, record.index, record.data, record.length) == OK;
    });
}

// The folder's records (as read), and how many files it holds.
std::vector<_zq_store_data> readAll(const fingerStorage& store, size_t* files) {
    FUZZ_CHECK(store.readFingers(kUser, nullptr, files) == OK);
    std::vector<_zq_store_data> images(*files + 1);
    size_t count = images.size();
    FUZZ_CHECK(store.readFingers(kUser, images.data(), &count) == OK);
    images.resize(count);
    return images;
}

void writeFile(const std::string& path, const std::vector<uint8_t>& bytes) {
    FILE* file = std::fopen(path.c_str(), "wb");
    FUZZ_CHECK(file != nullptr);
    FUZZ_CHECK(bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size());
    FUZZ_CHECK(std::fclose(file) == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzReader input(data, size);
    const uint8_t flags = input.u8();
    Mine mine{(flags & kFlagAllMine) != 0, input.u8()};
    const std::vector<uint8_t> nameBytes = input.shortRun();
    const std::string name(nameBytes.begin(), std::find(nameBytes.begin(), nameBytes.end(), 0));
    const char* fingerName = (flags & kFlagByName) != 0 ? name.c_str() : nullptr;
    const uint64_t start = input.u8();
    const uint64_t total = input.u8();

    std::vector<std::vector<uint8_t>> templates(input.u8() % (kMaxModuleRecords + 1));
    std::vector<fingerModuleRecord> module;
    for (std::vector<uint8_t>& bytes : templates) {
        fingerModuleRecord record{};
        record.slot = input.u8();
        record.type = input.u8();
        record.index = input.be32();
        bytes = input.shortRun();
        record.data = bytes.data();
        record.length = bytes.size();
        module.push_back(record);
    }
    std::vector<std::vector<uint8_t>> files;
    while (input.remaining() > 0 && files.size() < kMaxFiles) files.push_back(input.longRun());

    for (const std::vector<uint8_t>& file : files) checkParse(file);

    const fingerStorage& store = storage();
    const std::string folder = store.root() + kUser + "/";
    store.deleteUserFolder(kUser);
    FUZZ_CHECK(fingerStorage::mkdirs(folder.c_str()) == OK);
    for (size_t i = 0; i < files.size(); ++i) writeFile(folder + std::to_string(i), files[i]);

    size_t filesBefore = 0;
    const std::vector<_zq_store_data> before = readAll(store, &filesBefore);
    const size_t malformedBefore = filesBefore - before.size();
    const size_t othersBefore = std::count_if(before.begin(), before.end(), [&](const _zq_store_data& image) {
        return isMine(&image, &mine) != OK;
    });

    size_t valid = 0;
    FUZZ_CHECK(store.reconcileRecords(kUser, module.data(), module.size(), start, total, isMine, &mine, fingerName,
                                      nullptr, nullptr, &valid) == OK);
    FUZZ_CHECK(valid <= before.size());
    std::vector<_zq_store_data> images(valid + 1);
    std::vector<size_t> matches(valid + 1);
    size_t again = images.size();
    FUZZ_CHECK(store.reconcileRecords(kUser, module.data(), module.size(), start, total, isMine, &mine, fingerName,
                                      images.data(), matches.data(), &again) == OK);
    FUZZ_CHECK(again == valid);
    for (size_t i = 0; i < valid; ++i) {
        FUZZ_CHECK(isMine(&images[i], &mine) == OK);
        FUZZ_CHECK(nameIs(images[i], fingerName));
        FUZZ_CHECK(matches[i] < module.size());
        const fingerModuleRecord& record = module[matches[i]];
        FUZZ_CHECK(record.slot >= start && record.slot - start < total);
        FUZZ_CHECK(fingerStorage::isSameRecord(&images[i], record.type, record.index, record.data, record.length) ==
                   OK);
    }

    size_t filesAfter = 0;
    const std::vector<_zq_store_data> after = readAll(store, &filesAfter);
    FUZZ_CHECK(filesAfter - after.size() == malformedBefore);
    size_t othersAfter = 0;
    for (const _zq_store_data& image : after) {
        if (isMine(&image, &mine) != OK) {
            ++othersAfter;
        } else if (nameIs(image, fingerName)) {
            FUZZ_CHECK(matchesTemplate(image, module, start, total));
        }
    }
    FUZZ_CHECK(othersAfter == othersBefore);
    return 0;
}
