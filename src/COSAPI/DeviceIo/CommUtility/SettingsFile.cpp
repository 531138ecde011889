#include "DeviceIo/CommUtility/SettingsFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <new>

#include "COSCommon.h"

namespace settings_file {

const SettingRow kSettingRows[kSettingCount] = {
    {"module_public_key", nullptr, 64, 64, false},
    {"module_loader_guard", nullptr, 4, 4, false},
    {"module_clear_guard", nullptr, 128, 128, false},
    {"module_moh80_clear_guard", nullptr, 128, 128, false},
    {"secure_ca1", nullptr, 1, kMaxCertificateBytes, true},
    {"secure_ca2", nullptr, 1, kMaxCertificateBytes, true},
    {"secure_descramble_seed", nullptr, 8, 8, false},
    {"disk_safedisk_key", "safedisk", 32, 32, false},
    {"disk_dulk_key", "dulk", 32, 32, false},
    {"disk_auth_key0", "auth0", 32, 32, false},
    {"disk_auth_key1", "auth1", 32, 32, false},
    {"dulk_platform_tag", nullptr, 18, 18, false},
    {"dulk_vendor_tag", nullptr, 10, 10, false},
    {"qoln_guard_block", nullptr, 128, 128, false},
    {"ewallet_root_modulus", nullptr, 128, 128, false},
};

namespace {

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

const SettingRow* Find(std::string_view name, size_t* index) {
    for (size_t i = 0; i < kSettingCount; ++i) {
        if (name == kSettingRows[i].name || (kSettingRows[i].alias != nullptr && name == kSettingRows[i].alias)) {
            *index = i;
            return &kSettingRows[i];
        }
    }
    return nullptr;
}

// OK, IN_DATA_INVALID or HOST_MEMORY.
uint32_t ReadValue(const SettingRow& row, std::string_view text, Value* value) {
    if (row.certificate && !text.empty() && text.front() == '/') {
        if (text.find('\0') != std::string_view::npos) return IN_DATA_INVALID;
        try {
            value->path.assign(text);
        } catch (const std::bad_alloc&) {
            return HOST_MEMORY;
        }
        return OK;
    }
    if (text.size() % 2 != 0) return IN_DATA_INVALID;
    const size_t size = text.size() / 2;
    if (size < row.minBytes || size > row.maxBytes) return IN_DATA_INVALID;
    commcrypto::WipedBytes bytes = commcrypto::NewWipedBytes(size);
    if (bytes == nullptr) return HOST_MEMORY;
    for (size_t i = 0; i < size; ++i) {
        const int high = HexValue(text[2 * i]);
        const int low = HexValue(text[2 * i + 1]);
        if (high < 0 || low < 0) return IN_DATA_INVALID;
        bytes[i] = static_cast<unsigned char>(high << 4 | low);
    }
    value->bytes = std::move(bytes);
    value->size = size;
    return OK;
}

}  // namespace

uint32_t parse(std::string_view text, Parsed* parsed, size_t* badLine) {
    if (parsed == nullptr || badLine == nullptr) return ARGUMENTBAD;
    *badLine = 0;
    Parsed found;
    size_t lineNumber = 0;
    while (!text.empty()) {
        ++lineNumber;
        const size_t end = text.find('\n');
        const std::string_view line = Trim(text.substr(0, end));
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        if (line.empty() || line.front() == '#') continue;
        const size_t equals = line.find('=');
        size_t index = 0;
        const SettingRow* row =
            equals == std::string_view::npos ? nullptr : Find(Trim(line.substr(0, equals)), &index);
        if (row == nullptr || found.values[index].present()) {
            *badLine = lineNumber;
            return IN_DATA_INVALID;
        }
        const uint32_t rc = ReadValue(*row, Trim(line.substr(equals + 1)), &found.values[index]);
        if (rc != OK) {
            if (rc == IN_DATA_INVALID) *badLine = lineNumber;
            return rc;
        }
        found.values[index].line = lineNumber;
    }
    for (size_t i = 0; i < kSettingCount; ++i) parsed->values[i] = std::move(found.values[i]);
    return OK;
}

uint32_t readRootFile(const char* path, bool privateToRoot, size_t maxBytes, commcrypto::WipedBytes* bytes,
                      size_t* size) {
    if (path == nullptr || path[0] == '\0' || bytes == nullptr || size == nullptr) return ARGUMENTBAD;
    const int fd = open(path, O_RDONLY | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return errno == ENOENT ? FILE_NOT_FOUND : PERMISSION_INVALID;
    struct stat status {};
    const mode_t othersMay = privateToRoot ? (S_IRWXG | S_IRWXO) : (S_IWGRP | S_IWOTH);
    const bool fit = fstat(fd, &status) == 0 && S_ISREG(status.st_mode) && status.st_uid == 0 &&
                     (status.st_mode & othersMay) == 0;
    if (!fit) {
        close(fd);
        return PERMISSION_INVALID;
    }
    if (status.st_size < 0 || static_cast<uint64_t>(status.st_size) > maxBytes) {
        close(fd);
        return IN_DATA_INVALID;
    }
    // One byte more than allowed, to see a file that grew after fstat.
    commcrypto::WipedBytes buffer = commcrypto::NewWipedBytes(maxBytes + 1);
    if (buffer == nullptr) {
        close(fd);
        return HOST_MEMORY;
    }
    size_t length = 0;
    while (length <= maxBytes) {
        const ssize_t n = read(fd, buffer.get() + length, maxBytes + 1 - length);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            close(fd);
            return PERMISSION_INVALID;
        }
        if (n == 0) break;
        length += static_cast<size_t>(n);
    }
    close(fd);
    if (length > maxBytes) return IN_DATA_INVALID;
    *bytes = std::move(buffer);
    *size = length;
    return OK;
}

}  // namespace settings_file
