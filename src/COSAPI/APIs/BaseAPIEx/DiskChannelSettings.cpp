#include "APIs/BaseAPIEx/DiskChannelSettings.h"

#include <fcntl.h>
#include <openssl/crypto.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <string_view>

#include "COSCommon.h"

namespace {

DiskChannelSettings::Key FromText(const char (&text)[DiskChannelSettings::kKeyBytes + 1]) {
    DiskChannelSettings::Key key{};
    std::memcpy(key.data(), text, key.size());
    return key;
}

void Wipe(DiskChannelSettings::FileKeys& keys) {
    for (std::optional<DiskChannelSettings::Key>* key : {&keys.safeDisk, &keys.dulk, &keys.auth[0], &keys.auth[1]}) {
        if (*key) OPENSSL_cleanse((*key)->data(), (*key)->size());
    }
}

// Wipes keys held on the stack before they go out of scope.
struct KeyCopy {
    DiskChannelSettings::FileKeys keys;
    ~KeyCopy() { Wipe(keys); }
};

struct Values {
    std::mutex lock;
    bool fileRead = false;
    DiskChannelSettings::Key safeDisk = DiskChannelSettings::kDefaultSafeDiskKey;
    DiskChannelSettings::Key dulk = DiskChannelSettings::kDefaultDulkKey;
    DiskChannelSettings::Key auth[DiskChannelSettings::kAuthKeys] = {DiskChannelSettings::kDefaultAuthKeys[0],
                                                                      DiskChannelSettings::kDefaultAuthKeys[1]};
};

Values& values() {
    static Values v;
    return v;
}

// Reads the library's own key file once; a missing or unfit file leaves
// the keys as they are.
void readKeyFileOnce() {
    {
        std::lock_guard<std::mutex> guard(values().lock);
        if (values().fileRead) return;
        values().fileRead = true;
    }
    DiskChannelSettings::loadFile(DiskChannelSettings::kKeyFile);
}

bool store(DiskChannelSettings::Key& target, const uint8_t* source, size_t length) {
    if (source == nullptr || length != DiskChannelSettings::kKeyBytes) return false;
    std::lock_guard<std::mutex> guard(values().lock);
    std::memcpy(target.data(), source, length);
    return true;
}

DiskChannelSettings::Key load(const DiskChannelSettings::Key& source) {
    readKeyFileOnce();
    std::lock_guard<std::mutex> guard(values().lock);
    return source;
}

std::string_view Trim(std::string_view text) {
    const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\r'; };
    while (!text.empty() && space(text.front())) text.remove_prefix(1);
    while (!text.empty() && space(text.back())) text.remove_suffix(1);
    return text;
}

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool ParseKey(std::string_view text, DiskChannelSettings::Key* key) {
    if (text.size() != 2 * DiskChannelSettings::kKeyBytes) return false;
    for (size_t i = 0; i < key->size(); ++i) {
        const int high = HexValue(text[2 * i]);
        const int low = HexValue(text[2 * i + 1]);
        if (high < 0 || low < 0) return false;
        (*key)[i] = static_cast<uint8_t>(high << 4 | low);
    }
    return true;
}

}  // namespace

// Development values: 32 printable characters each, as the disks' keys
// are; they match the simulated disks' key files (tests/keys) and protect
// nothing. A deployment sets the values its disks hold.
const DiskChannelSettings::Key DiskChannelSettings::kDefaultSafeDiskKey = FromText("m7081-dev-safedisk-channel-key-0");
const DiskChannelSettings::Key DiskChannelSettings::kDefaultDulkKey = FromText("m7081-dev-dulk-disk-channel-key1");
const DiskChannelSettings::Key DiskChannelSettings::kDefaultAuthKeys[kAuthKeys] = {
    FromText("m7081-dev-disk-host-auth-key-00!"), FromText("m7081-dev-disk-host-auth-key-01!")};

DiskChannelSettings::Key DiskChannelSettings::safeDiskKey() { return load(values().safeDisk); }

DiskChannelSettings::Key DiskChannelSettings::dulkKey() { return load(values().dulk); }

bool DiskChannelSettings::setSafeDiskKey(const uint8_t* key, size_t length) {
    return store(values().safeDisk, key, length);
}

bool DiskChannelSettings::setDulkKey(const uint8_t* key, size_t length) { return store(values().dulk, key, length); }

DiskChannelSettings::Key DiskChannelSettings::authKey(size_t index) {
    return load(values().auth[index < kAuthKeys ? index : 0]);
}

bool DiskChannelSettings::setAuthKey(size_t index, const uint8_t* key, size_t length) {
    if (index >= kAuthKeys) return false;
    return store(values().auth[index], key, length);
}

void DiskChannelSettings::restoreDefaults() {
    std::lock_guard<std::mutex> guard(values().lock);
    values().safeDisk = kDefaultSafeDiskKey;
    values().dulk = kDefaultDulkKey;
    for (size_t i = 0; i < kAuthKeys; ++i) values().auth[i] = kDefaultAuthKeys[i];
}

uint32_t DiskChannelSettings::parse(const char* text, size_t length, FileKeys* keys) {
    if ((text == nullptr && length > 0) || keys == nullptr) return ARGUMENTBAD;
    FileKeys found;
    std::string_view rest(text != nullptr ? text : "", length);
    while (!rest.empty()) {
        const size_t end = rest.find('\n');
        std::string_view line = Trim(rest.substr(0, end));
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        if (line.empty() || line.front() == '#') continue;
        const size_t equals = line.find('=');
        if (equals == std::string_view::npos) return IN_DATA_INVALID;
        const std::string_view name = Trim(line.substr(0, equals));
        std::optional<Key>* slot = nullptr;
        if (name == "safedisk") {
            slot = &found.safeDisk;
        } else if (name == "dulk") {
            slot = &found.dulk;
        } else if (name == "auth0") {
            slot = &found.auth[0];
        } else if (name == "auth1") {
            slot = &found.auth[1];
        } else {
            return IN_DATA_INVALID;
        }
        if (slot->has_value()) return IN_DATA_INVALID;
        Key key{};
        if (!ParseKey(Trim(line.substr(equals + 1)), &key)) return IN_DATA_INVALID;
        *slot = key;
        OPENSSL_cleanse(key.data(), key.size());
    }
    *keys = found;
    Wipe(found);
    return OK;
}

uint32_t DiskChannelSettings::loadFile(const char* path) {
    if (path == nullptr || path[0] == '\0') return ARGUMENTBAD;
    const int fd = open(path, O_RDONLY | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return errno == ENOENT ? FILE_NOT_FOUND : PERMISSION_INVALID;
    struct stat status {};
    // Only root may have put the keys there.
    const bool fit = fstat(fd, &status) == 0 && S_ISREG(status.st_mode) && status.st_uid == 0 &&
                     (status.st_mode & (S_IWGRP | S_IWOTH)) == 0;
    if (!fit) {
        close(fd);
        return PERMISSION_INVALID;
    }
    if (status.st_size < 0 || static_cast<uint64_t>(status.st_size) > kMaxFileBytes) {
        close(fd);
        return IN_DATA_INVALID;
    }
    char text[kMaxFileBytes + 1];
    size_t length = 0;
    for (;;) {
        const ssize_t n = read(fd, text + length, sizeof text - length);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            close(fd);
            OPENSSL_cleanse(text, sizeof text);
            return PERMISSION_INVALID;
        }
        if (n == 0) break;
        length += static_cast<size_t>(n);
        if (length > kMaxFileBytes) break;
    }
    close(fd);
    KeyCopy copy;
    const uint32_t rc = length > kMaxFileBytes ? IN_DATA_INVALID : parse(text, length, &copy.keys);
    OPENSSL_cleanse(text, sizeof text);
    if (rc != OK) return rc;
    std::lock_guard<std::mutex> guard(values().lock);
    if (copy.keys.safeDisk) values().safeDisk = *copy.keys.safeDisk;
    if (copy.keys.dulk) values().dulk = *copy.keys.dulk;
    for (size_t i = 0; i < kAuthKeys; ++i) {
        if (copy.keys.auth[i]) values().auth[i] = *copy.keys.auth[i];
    }
    return OK;
}
