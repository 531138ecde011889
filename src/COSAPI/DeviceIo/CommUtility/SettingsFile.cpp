/*
 * Turns settings text into typed values and reads files that only root can have changed. parse
 * cuts the text into lines, finds each name in kSettingRows and lets ReadValue decode the value
 * into a local set that is handed over only when every line is good. readRootFile walks the path
 * folder by folder through open descriptors, checks the file it reached, then reads it within a
 * limit. A failed check is recorded in a Refusal, which describe turns into log text. The two
 * halves share no state: a caller passes the bytes read on to parse.
 */
#include "DeviceIo/CommUtility/SettingsFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <new>

#include "COSCommon.h"

namespace settings_file {

// Rows must stand in the order of the Setting enum, because the row number found here is also the
// index into Parsed::values. Equal bounds fix an exact size; the certificates take 1 to 65535
// bytes. A forgotten row would leave a null name for Find to compare.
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

// Narrows the view without copying. Newlines need no test, as parse has already cut the text at
// them.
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
        // The alias is tested for null first, since a string_view cannot be compared with a null
        // pointer. Name and alias yield the same index, so "dulk" after "disk_dulk_key" counts as
        // a repeat.
        if (name == kSettingRows[i].name || (kSettingRows[i].alias != nullptr && name == kSettingRows[i].alias)) {
            *index = i;
            return &kSettingRows[i];
        }
    }
    return nullptr;
}

// OK, IN_DATA_INVALID or HOST_MEMORY.
uint32_t ReadValue(const SettingRow& row, std::string_view text, Value* value) {
    // '/' is not a hexadecimal digit, so a leading one marks a path without ambiguity. Only the
    // path is stored here; the file is not opened.
    if (row.certificate && !text.empty() && text.front() == '/') {
        // A NUL inside would end the path early once it is used as a C string.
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
    // Bounds are in bytes, not digits: a 64-byte setting needs 128 digits. An empty value has size
    // 0 and fails here, as no row has a minimum below 1.
    if (size < row.minBytes || size > row.maxBytes) return IN_DATA_INVALID;
    commcrypto::WipedBytes bytes = commcrypto::NewWipedBytes(size);
    if (bytes == nullptr) return HOST_MEMORY;
    for (size_t i = 0; i < size; ++i) {
        const int high = HexValue(text[2 * i]);
        const int low = HexValue(text[2 * i + 1]);
        if (high < 0 || low < 0) return IN_DATA_INVALID;
        bytes[i] = static_cast<unsigned char>(high << 4 | low);
    }
    // Stored only after every digit passed; on an earlier return the partly filled buffer is wiped
    // by its owner.
    value->bytes = std::move(bytes);
    value->size = size;
    return OK;
}

}  // namespace

uint32_t parse(std::string_view text, Parsed* parsed, size_t* badLine) {
    if (parsed == nullptr || badLine == nullptr) return ARGUMENTBAD;
    *badLine = 0;
    // Collected apart from *parsed, so a bad line leaves the caller's values as they were and the
    // ones read so far are wiped.
    Parsed found;
    size_t lineNumber = 0;
    while (!text.empty()) {
        ++lineNumber;
        const size_t end = text.find('\n');
        const std::string_view line = Trim(text.substr(0, end));
        // After a final newline the rest is empty, which ends the loop without counting another
        // line.
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        // Skipped lines are already counted, so *badLine matches what an editor shows.
        if (line.empty() || line.front() == '#') continue;
        const size_t equals = line.find('=');
        size_t index = 0;
        const SettingRow* row =
            equals == std::string_view::npos ? nullptr : Find(Trim(line.substr(0, equals)), &index);
        // The order matters: index is meaningful only when a row was found.
        if (row == nullptr || found.values[index].present()) {
            *badLine = lineNumber;
            return IN_DATA_INVALID;
        }
        // Splits at the first '='; a later one belongs to the value and fails as a digit unless it
        // is in a path.
        const uint32_t rc = ReadValue(*row, Trim(line.substr(equals + 1)), &found.values[index]);
        if (rc != OK) {
            // Running out of memory is not the line's fault, so *badLine stays 0 then.
            if (rc == IN_DATA_INVALID) *badLine = lineNumber;
            return rc;
        }
        // Marks the setting as present, which is what the repeat test above looks at; numbering
        // from 1 keeps 0 free for absent.
        found.values[index].line = lineNumber;
    }
    // Every entry is replaced, absent ones too, so nothing from an earlier parse into the same
    // object remains.
    for (size_t i = 0; i < kSettingCount; ++i) parsed->values[i] = std::move(found.values[i]);
    return OK;
}

namespace {

// Closes a descriptor when it goes.
class Descriptor {
public:
    explicit Descriptor(int fd = -1) : m_fd(fd) {}
    ~Descriptor() { reset(); }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return m_fd; }
    // Closes the descriptor held before taking the new one, so fd must already be open when it was
    // looked up through the old one.
    void reset(int fd = -1) {
        if (m_fd >= 0) close(m_fd);
        m_fd = fd;
    }

private:
    int m_fd;
};

// Fills *why when the caller wants it and picks the return code, so a check can refuse in one
// statement. 07777 strips the file type: 0100644 is kept as 0644.
uint32_t Refuse(Refusal* why, Refusal::Kind kind, size_t folderLength = 0, const struct stat* status = nullptr,
                int error = 0) {
    if (why != nullptr) {
        why->kind = kind;
        why->folderLength = folderLength;
        why->owner = status != nullptr ? static_cast<unsigned>(status->st_uid) : 0;
        why->mode = status != nullptr ? static_cast<unsigned>(status->st_mode & 07777) : 0;
        why->error = error;
    }
    return kind == Refusal::kTooLong ? IN_DATA_INVALID : PERMISSION_INVALID;
}

// A folder only root can change: owned by root, writable by no group or
// other user (a sticky bit does not make that safe).
uint32_t CheckFolder(int fd, size_t folderLength, Refusal* why) {
    struct stat status {};
    // Asks the open descriptor, not the path, so the folder checked is the very one the next part
    // is looked up in.
    if (fstat(fd, &status) != 0) return Refuse(why, Refusal::kUnreadable, folderLength, nullptr, errno);
    if (status.st_uid != 0) return Refuse(why, Refusal::kFolderOwner, folderLength, &status);
    if ((status.st_mode & (S_IWGRP | S_IWOTH)) != 0) return Refuse(why, Refusal::kFolderMode, folderLength, &status);
    return OK;
}

// Opens the file of an absolute path for reading, each folder on the way
// opened without following a link and checked before the next is looked up
// in it, so that nobody but root can have chosen what the path leads to.
uint32_t OpenUnderRootFolders(const char* path, Descriptor* file, Refusal* why) {
    if (path[0] != '/') return Refuse(why, Refusal::kRelativePath);
    // O_PATH gives a descriptor for lookups and fstat without needing read permission on the
    // folder.
    Descriptor folder(open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (folder.get() < 0) return Refuse(why, Refusal::kUnreadable, 1, nullptr, errno);
    uint32_t rc = CheckFolder(folder.get(), 1, why);
    if (rc != OK) return rc;
    const char* part = path + 1;
    char name[NAME_MAX + 1];
    // Each round takes one part that ends in a slash. "/etc/app/x.conf" opens "etc" (folderLength
    // 4) and "app" (folderLength 8), then leaves "x.conf" in part as the file name. Repeated
    // slashes are skipped.
    for (;;) {
        while (*part == '/') ++part;
        const char* end = std::strchr(part, '/');
        if (end == nullptr) break;
        const size_t length = static_cast<size_t>(end - part);
        const size_t folderLength = static_cast<size_t>(end - path);
        // Must come before the copy: name holds NAME_MAX characters and the NUL.
        if (length > NAME_MAX) return Refuse(why, Refusal::kUnreadable, folderLength, nullptr, ENAMETOOLONG);
        std::memcpy(name, part, length);
        name[length] = '\0';
        const int next = openat(folder.get(), name, O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (next < 0) {
            if (errno == ENOENT) return FILE_NOT_FOUND;
            if (errno == ENOTDIR || errno == ELOOP) return Refuse(why, Refusal::kFolderNotFolder, folderLength);
            return Refuse(why, Refusal::kUnreadable, folderLength, nullptr, errno);
        }
        // The old folder is let go only now, as openat needed it to find this one.
        folder.reset(next);
        rc = CheckFolder(folder.get(), folderLength, why);
        if (rc != OK) return rc;
        part = end + 1;
    }
    // The path ended in a slash, so it names a folder and no file.
    if (*part == '\0') return Refuse(why, Refusal::kNotRegular);
    // O_NONBLOCK keeps the open from waiting on a FIFO with no writer, and O_NOCTTY keeps a
    // terminal from becoming the controlling one; the caller turns both away as not regular. A
    // link fails with ELOOP.
    file->reset(openat(folder.get(), part, O_RDONLY | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC | O_NONBLOCK));
    if (file->get() >= 0) return OK;
    if (errno == ENOENT) return FILE_NOT_FOUND;
    if (errno == ELOOP) return Refuse(why, Refusal::kLink);
    return Refuse(why, Refusal::kUnreadable, 0, nullptr, errno);
}

}  // namespace

uint32_t readRootFile(const char* path, bool privateToRoot, size_t maxBytes, commcrypto::WipedBytes* bytes,
                      size_t* size, Refusal* why) {
    if (path == nullptr || path[0] == '\0' || bytes == nullptr || size == nullptr) return ARGUMENTBAD;
    if (why != nullptr) *why = Refusal{};
    Descriptor fd;
    uint32_t rc = OpenUnderRootFolders(path, &fd, why);
    if (rc != OK) return rc;
    struct stat status {};
    if (fstat(fd.get(), &status) != 0) return Refuse(why, Refusal::kUnreadable, 0, nullptr, errno);
    if (!S_ISREG(status.st_mode)) return Refuse(why, Refusal::kNotRegular);
    if (status.st_uid != 0) return Refuse(why, Refusal::kOwner, 0, &status);
    // A private file: any group or other bit, execute included.
    const mode_t othersMay = privateToRoot ? (S_IRWXG | S_IRWXO) : (S_IWGRP | S_IWOTH);
    if ((status.st_mode & othersMay) != 0) return Refuse(why, Refusal::kMode, 0, &status);
    // The sign is tested first, because a negative size would become huge in the unsigned
    // comparison.
    if (status.st_size < 0 || static_cast<uint64_t>(status.st_size) > maxBytes) {
        return Refuse(why, Refusal::kTooLong);
    }
    // One byte more than allowed, to see a file that grew after fstat.
    commcrypto::WipedBytes buffer = commcrypto::NewWipedBytes(maxBytes + 1);
    if (buffer == nullptr) return HOST_MEMORY;
    size_t length = 0;
    // Reads until the end of the file or one byte past the limit: with maxBytes 65536, a 65537th
    // byte ends the loop and the file is refused below.
    while (length <= maxBytes) {
        const ssize_t n = read(fd.get(), buffer.get() + length, maxBytes + 1 - length);
        // A read interrupted by a signal before any data came is simply repeated.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return Refuse(why, Refusal::kUnreadable, 0, nullptr, errno);
        if (n == 0) break;
        length += static_cast<size_t>(n);
    }
    // The outputs are set only past this point, so a refused file leaves *bytes and *size alone.
    if (length > maxBytes) return Refuse(why, Refusal::kTooLong);
    *bytes = std::move(buffer);
    *size = length;
    return OK;
}

void describe(const char* path, const Refusal& why, bool privateToRoot, size_t maxBytes, char* text,
              size_t textSize) {
    if (text == nullptr || textSize == 0) return;
    if (path == nullptr) path = "";
    // The precision of %.*s must be an int; it cuts the path after the folder at fault.
    const int folder = static_cast<int>(why.folderLength);
    switch (why.kind) {
        case Refusal::kNone:
            std::snprintf(text, textSize, "not refused");
            return;
        case Refusal::kRelativePath:
            std::snprintf(text, textSize, "not an absolute path");
            return;
        case Refusal::kFolderNotFolder:
            std::snprintf(text, textSize, "folder %.*s is a link or not a folder", folder,
                          path);
            return;
        case Refusal::kFolderOwner:
            std::snprintf(text, textSize, "folder %.*s owned by uid %u: run chown root %.*s", folder, path, why.owner,
                          folder, path);
            return;
        case Refusal::kFolderMode:
            std::snprintf(text, textSize, "folder %.*s mode %04o: run chmod go-w %.*s", folder, path, why.mode,
                          folder, path);
            return;
        case Refusal::kLink:
            std::snprintf(text, textSize, "a link: put the file itself in its place");
            return;
        case Refusal::kNotRegular:
            std::snprintf(text, textSize, "not a regular file");
            return;
        case Refusal::kOwner:
            std::snprintf(text, textSize, "owned by uid %u: run chown root %s", why.owner, path);
            return;
        case Refusal::kMode:
            // The suggested mode follows the mask readRootFile tested, so privateToRoot must be
            // the value given there.
            std::snprintf(text, textSize, "mode %04o: run chmod %s %s", why.mode, privateToRoot ? "600" : "644",
                          path);
            return;
        case Refusal::kTooLong:
            std::snprintf(text, textSize, "longer than %zu bytes", maxBytes);
            return;
        case Refusal::kUnreadable:
            std::snprintf(text, textSize, "cannot be read: %s", std::strerror(why.error));
            return;
    }
    // Reached only by a kind outside the enumerators, so text is filled in that case too.
    std::snprintf(text, textSize, "refused");
}

}  // namespace settings_file
