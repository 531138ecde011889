/*
 * Keeps finger records as fixed-size binary files, one folder per user and one decimal number per
 * file name, and matches them against the templates held by the module. Storing, reading,
 * renumbering, renaming and deleting all start from one sorted folder listing, taken again on
 * every call rather than cached. Reconciliation first reads the module's lists, then walks the
 * user's records: those the filter accepts and a template matches are kept, and accepted ones with
 * no match are deleted from disk. A user id has to pass checkUserId before userFolder turns it
 * into a path.
 */
#include "devices/fingerStorage.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "COSCommon.h"
#include "devices/atomicFile.h"
#include "devices/fingerDevice.h"
#include "serviceTrace.h"

// The struct is written to and read from disk as raw bytes, so these offsets are the file format;
// moving a field would make existing files unreadable. The layout has no padding: dataLength sits
// at the odd offset 169, right behind the one-byte type at 168.
static_assert(offsetof(_zq_store_data, reserved) == 0);
static_assert(offsetof(_zq_store_data, state) == 4);
static_assert(offsetof(_zq_store_data, serial) == 8);
static_assert(offsetof(_zq_store_data, fingerName) == 40);
static_assert(offsetof(_zq_store_data, type) == 168);
static_assert(offsetof(_zq_store_data, dataLength) == 169);
static_assert(offsetof(_zq_store_data, data) == 173);

namespace {

// Record files hold templates that tie users to the module: only the service
// reads them. User folders are listed by name only.
constexpr mode_t kRecordFileMode = 0600;
constexpr mode_t kFolderMode = 0755;

// Room a path keeps beyond the user folder: the longest file number and the
// temporary name written beside it.
constexpr size_t kPathReserveBytes = 64;

// A type-1 record carries the index as 4 bytes.
constexpr uint32_t kIndexDataBytes = 4;

// One listed file. The number gives the order, while the name is kept apart because it cannot be
// rebuilt from the number when it has leading zeros.
struct RecordEntry {
    uint64_t number;
    std::string name;  // as found in the folder: "007" is number 7
};

// Open calls here use O_NOFOLLOW, which covers just the last path component. With a trailing slash
// the system would resolve a symbolic link first, so "/x/link/" has to become "/x/link" for the
// flag to take effect. A lone "/" stays as it is.
std::string withoutTrailingSlashes(const std::string& path) {
    std::string out = path;
    while (out.size() > 1 && out.back() == '/') out.pop_back();
    return out;
}

// The record files of a folder in ascending number order. FILE_NOT_FOUND
// when the folder cannot be opened; `missing` tells whether it is absent.
uint32_t listRecordFiles(const std::string& folder, std::vector<RecordEntry>* entries, bool* missing) {
    *missing = false;
    entries->clear();
    int fd = ::open(withoutTrailingSlashes(folder).c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        *missing = errno == ENOENT;
        return FILE_NOT_FOUND;
    }
    // On success the stream owns the descriptor and closedir releases it; on failure the
    // descriptor is still ours and has to be closed by hand.
    DIR* dir = ::fdopendir(fd);
    if (dir == nullptr) {
        ::close(fd);
        return FILE_NOT_FOUND;
    }
    uint32_t rc = OK;
    // Growing the vector can throw. Catching that here lets closedir run on this path too, and the
    // caller gets an error code instead of an exception.
    try {
        while (const dirent* entry = ::readdir(dir)) {
            if (fingerStorage::validateRecordFileName(entry->d_name) != OK) continue;
            // Only regular files hold records: a link, a folder or a pipe
            // with a number for a name is passed over. The listing tells the
            // kind; a file system that does not is asked per entry.
            bool regular = entry->d_type == DT_REG;
            // Some file systems report no entry type. Only then is the extra fstatat spent, and it
            // does not follow links, so a link to a regular file still counts as a link and is
            // skipped.
            if (entry->d_type == DT_UNKNOWN) {
                struct stat st {};
                regular = ::fstatat(::dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode);
            }
            if (!regular) continue;
            const char* end = entry->d_name + std::strlen(entry->d_name);
            uint64_t number = 0;
            // A number beyond 64 bits is no number the storage ever gave.
            if (std::from_chars(entry->d_name, end, number).ec != std::errc()) continue;
            entries->push_back({number, entry->d_name});
        }
        // Names break ties between spellings of one number, so the order does not depend on how
        // the folder happens to be stored: "007" and "7" are both 7, and "007" comes first.
        std::sort(entries->begin(), entries->end(), [](const RecordEntry& a, const RecordEntry& b) {
            return a.number != b.number ? a.number < b.number : a.name < b.name;
        });
    } catch (const std::bad_alloc&) {
        rc = HOST_MEMORY;
    }
    ::closedir(dir);
    return rc;
}

// The module's templates, listed twice: as index records (where each
// template lies) and in the form the records store; the two lists correspond
// position by position.
class moduleTemplateList {
public:
    moduleTemplateList() = default;
    // For index records both pointers name the same list, which must be released once only; hence
    // the comparison before the first delete.
    ~moduleTemplateList() {
        if (m_stored != m_index) COSAPI_DeleteFPRecord(m_stored, fingerStorage::kModuleListMax);
        COSAPI_DeleteFPRecord(m_index, fingerStorage::kModuleListMax);
    }
    moduleTemplateList(const moduleTemplateList&) = delete;
    moduleTemplateList& operator=(const moduleTemplateList&) = delete;

    // Fills the lists and pairs them into m_records. The index list is needed for any record type,
    // because it alone tells the slot of each template. Call it once per object: a second call
    // would overwrite the list pointers and append to m_records.
    uint32_t read(_COSAPIContext* context, const _cosDeviceContext* settings, int32_t recordType) {
        size_t count = 0;
        uint32_t rc = readList(context, settings, kFPRecordIndex, &m_index, &count);
        SERVICE_LOG(4, "index finger list");
        if (rc == OK) fingerDevice::printFPRecords(m_index, count);
        if (rc != OK) return rc;
        size_t storedCount = count;
        if (recordType == kFPRecordIndex) {
            // The index list already has the wanted form, so the second exchange with the module
            // is saved. The destructor relies on this sharing being visible as equal pointers.
            m_stored = m_index;
        } else {
            rc = readList(context, settings, recordType, &m_stored, &storedCount);
            SERVICE_LOG(4, "origin finger list");
            if (rc == OK) fingerDevice::printFPRecords(m_stored, storedCount);
            if (rc != OK) return rc;
        }
        // Two lists of different lengths cannot be paired.
        if (storedCount != count) return RECEIVE_DATA_INVALID;
        try {
            m_records.reserve(count);
            for (size_t i = 0; i < count; ++i) {
                if (m_index[i].type != kFPRecordIndex) return RECEIVE_DATA_INVALID;
                const _COSAPI_FPRecord& stored = m_stored[i];
                // The slot comes from the index list even when the template itself comes from the
                // other one, since reconcile checks the slot against the service's range. Index,
                // data and length stay empty until the stored type tells which of them apply.
                fingerModuleRecord record = {m_index[i].index, static_cast<uint32_t>(stored.type), 0, nullptr, 0};
                if (stored.type == kFPRecordIndex) {
                    record.index = stored.index;
                } else if (stored.type == kFPRecordData) {
                    // The pointer leads into m_stored and the bytes are not copied, so the entries
                    // of records() are usable only while this object lives.
                    record.data = stored.data;
                    record.length = static_cast<size_t>(stored.length);
                }
                m_records.push_back(record);
            }
        } catch (const std::bad_alloc&) {
            return HOST_MEMORY;
        }
        return OK;
    }

    const std::vector<fingerModuleRecord>& records() const { return m_records; }
    // Takes the position of an entry in records(), which is what the matches of a reconciliation
    // contain. The position is not checked.
    const _COSAPI_FPRecord& stored(size_t position) const { return m_stored[position]; }

private:
    // Allocates a list of kModuleListMax records and has the module fill it. The list is handed to
    // the caller's pointer before the exchange, so a failed exchange still leaves it with the
    // object, whose destructor releases it.
    static uint32_t readList(_COSAPIContext* context, const _cosDeviceContext* settings, int32_t recordType,
                             _COSAPI_FPRecord** list, size_t* count) {
        uint32_t rc = COSAPI_NewFPRecord(fingerStorage::kModuleListMax, list);
        if (rc != OK) return rc;
        // The module answers in the type of the first record.
        for (size_t i = 0; i < fingerStorage::kModuleListMax; ++i) (*list)[i].type = recordType;
        *count = fingerStorage::kModuleListMax;
        rc = COSAPI_GetFPList(context, settings, *list, count);
        // The count comes back from the module and later bounds loops over the list, so a value
        // above the allocated size is refused here.
        if (rc == OK && *count > fingerStorage::kModuleListMax) rc = RECEIVE_DATA_INVALID;
        return rc;
    }

    _COSAPI_FPRecord* m_index = nullptr;
    _COSAPI_FPRecord* m_stored = nullptr;
    std::vector<fingerModuleRecord> m_records;
};

// The checks every reconciliation against the module starts with, then the
// module's template lists.
uint32_t readModuleFor(const fingerStorage& storage, const char* userId, bool argumentsGiven,
                       _COSAPIContext* context, const _cosDeviceContext* settings, int32_t recordType,
                       moduleTemplateList* module) {
    if (!argumentsGiven || storage.checkUserId(userId) != OK) return ARGUMENTBAD;
    return module->read(context, settings, recordType);
}

// Groups the codes that condemn one file's content and not the folder. Loops over record files
// skip such a file and go on.
bool isMalformedRecord(uint32_t rc) { return rc == DATA_LEN_ERROR || rc == IN_DATA_INVALID; }

// The record files of a folder, read in one pass over it in ascending number
// order into a block sized to the entries found. An entry that is gone or no
// longer a regular file by the time it is opened (replaced meanwhile) is
// passed over, as the listing passes over one, and so is a malformed record:
// the other records are read whatever happens to one entry.
uint32_t readRecordFiles(const std::string& folder, fingerStoreList* records) {
    records->images.reset();
    records->count = 0;
    std::vector<RecordEntry> entries;
    bool missing = false;
    uint32_t rc = listRecordFiles(folder, &entries, &missing);
    if (rc != OK) return missing ? OK : rc;
    if (entries.empty()) return OK;
    std::unique_ptr<_zq_store_data[]> images(new (std::nothrow) _zq_store_data[entries.size()]);
    if (!images) return HOST_MEMORY;
    size_t read = 0;
    for (const RecordEntry& entry : entries) {
        const std::string path = folder + entry.name;
        // The slot advances only after a good read. A skipped entry leaves its slot to the next
        // one, so the records lie without gaps: of three files with the second malformed, slots 0
        // and 1 are filled and the count is 2.
        rc = fingerStorage::read_file(path.c_str(), &images[read]);
        if (rc == FILE_NOT_FOUND) {
            SERVICE_LOG(2, "record file %s is gone or not a file, passed over", path.c_str());
            continue;
        }
        if (isMalformedRecord(rc)) continue;
        if (rc != OK) return rc;
        ++read;
    }
    records->images = std::move(images);
    records->count = read;
    return OK;
}

// Compares the whole name, so "left" does not equal "left2". The field may be full with no
// terminating NUL, which is why its length is taken with a bound.
bool nameFieldEquals(const _zq_store_data& image, const char* name) {
    size_t fieldLength = strnlen(image.fingerName, kStoreNameBytes);
    return std::strlen(name) == fieldLength && std::memcmp(image.fingerName, name, fieldLength) == 0;
}

uint32_t removeTree(int parentFd, const char* name, const std::string& shownPath);

// Removes what the folder open at `fd` holds: regular files and folders;
// anything else (a symbolic link, a device node) stays.
uint32_t removeContents(int fd, const std::string& shownPath) {
    // closedir closes the descriptor its stream was given. The duplicate is used up by that, and
    // fd stays open for the removals below.
    int listFd = ::dup(fd);
    if (listFd < 0) return UNKOWN;
    DIR* dir = ::fdopendir(listFd);
    if (dir == nullptr) {
        ::close(listFd);
        return UNKOWN;
    }
    uint32_t rc = OK;
    // Names are collected first and removed after the listing has ended, because whether readdir
    // still reports every entry of a folder that changes during the scan is not defined.
    std::vector<std::string> names;
    try {
        while (const dirent* entry = ::readdir(dir)) {
            if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
            names.emplace_back(entry->d_name);
        }
    } catch (const std::bad_alloc&) {
        rc = HOST_MEMORY;
    }
    ::closedir(dir);
    // The first failure ends the loop, so what was removed before it is gone and the rest remains.
    // Entries that are neither file nor folder raise no error here, but they make the later
    // removal of the folder itself fail.
    for (size_t i = 0; rc == OK && i < names.size(); ++i) {
        struct stat st {};
        if (::fstatat(fd, names[i].c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            rc = UNKOWN;
        } else if (S_ISREG(st.st_mode)) {
            if (::unlinkat(fd, names[i].c_str(), 0) != 0) rc = UNKOWN;
        } else if (S_ISDIR(st.st_mode)) {
            rc = removeTree(fd, names[i].c_str(), shownPath + "/" + names[i]);
        }
    }
    return rc;
}

// Opening relative to the parent without following links means that a folder swapped for a link is
// refused and not entered. The folder is removed only once its contents went without error.
uint32_t removeTree(int parentFd, const char* name, const std::string& shownPath) {
    int fd = ::openat(parentFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return UNKOWN;
    uint32_t rc = removeContents(fd, shownPath);
    ::close(fd);
    if (rc != OK) return rc;
    if (::unlinkat(parentFd, name, AT_REMOVEDIR) != 0) {
        SERVICE_LOG(1, "cannot remove %s, errno %d", shownPath.c_str(), errno);
        return UNKOWN;
    }
    return OK;
}

}  // namespace

// The trailing slash is an invariant of m_root: userFolder appends the user id directly to it.
fingerStorage::fingerStorage(std::string root) : m_root(std::move(root)) {
    if (m_root.empty() || m_root.back() != '/') m_root.push_back('/');
}

fingerStorage* fingerStorage::getInstance() {
    // Built at the first call and shared from then on; the language makes that construction safe
    // between threads. The object is not the caller's to delete.
    static fingerStorage instance(kStorageRoot);
    return &instance;
}

// Builds a record image from its parts. All checks come before the first write, so a refused call
// leaves the image untouched. serial must point to at least kStoreSerialBytes readable bytes, as
// no length is passed for it.
uint32_t fingerStorage::fpRecord2StoreData(uint32_t state, const uint8_t* serial, const char* fingerName,
                                           uint32_t recordType, uint64_t index, const uint8_t* data,
                                           size_t dataLength, _zq_store_data* image) {
    SERVICE_TRACE(trace);
    if (serial == nullptr || fingerName == nullptr || image == nullptr) return trace.ret(ARGUMENTBAD);
    size_t nameLength = strnlen(fingerName, kStoreNameBytes);
    // A name must leave room for at least one NUL. With the 128 bytes between offsets 40 and 168,
    // the longest accepted name has 127 bytes.
    if (nameLength >= kStoreNameBytes) return trace.ret(ARGUMENTBAD);
    if (recordType == kStoreTypeData) {
        if (data == nullptr) return trace.ret(ARGUMENTBAD);
        if (dataLength == 0 || dataLength > kStoreDataBytes) return trace.ret(DATA_LEN_ERROR);
    } else if (recordType != kStoreTypeIndex) {
        return trace.ret(NOT_SUPPORTED);
    }

    // Clearing the whole record matters beyond tidiness: deleteFingers compares complete records
    // byte by byte, so leftovers behind a short name or template would make equal records differ.
    std::memset(image, 0, sizeof(*image));
    image->state = state;
    std::memcpy(image->serial, serial, kStoreSerialBytes);
    std::memcpy(image->fingerName, fingerName, nameLength);
    image->type = static_cast<uint8_t>(recordType);
    if (recordType == kStoreTypeData) {
        image->dataLength = static_cast<uint32_t>(dataLength);
        std::memcpy(image->data, data, dataLength);
    } else {
        image->dataLength = kIndexDataBytes;
        // The index is stored with its highest byte first, whatever the host's byte order. Index
        // 258 gives the shifts 24, 16, 8 and 0 and the bytes 0, 0, 1, 2; isSameRecord reads them
        // back in the same order.
        for (size_t i = 0; i < kIndexDataBytes; ++i) {
            image->data[i] = static_cast<uint8_t>(index >> (8 * (kIndexDataBytes - 1 - i)));
        }
    }
    return trace.ret(OK);
}

// Turns raw file bytes into an image. The data length is checked before the image is touched, so a
// refused input leaves the image as it was.
uint32_t fingerStorage::parseStoreData(const uint8_t* bytes, size_t length, _zq_store_data* image) {
    if (bytes == nullptr || image == nullptr) return ARGUMENTBAD;
    // Files written by earlier versions may be shorter or longer: a short one
    // reads as its bytes followed by zeros, a long one as its first record.
    const size_t taken = std::min(length, kStoreRecordBytes);
    uint8_t lengthField[sizeof(image->dataLength)] = {};
    constexpr size_t kLengthAt = offsetof(_zq_store_data, dataLength);
    // The input may end inside the length field. With 171 bytes, two of the four bytes at offset
    // 169 are present and the other two count as zero, just as they will read in the finished
    // image.
    if (taken > kLengthAt) std::memcpy(lengthField, bytes + kLengthAt, std::min(taken - kLengthAt, sizeof lengthField));
    uint32_t dataLength = 0;
    // The field lies at an odd offset in the byte buffer, so it is copied out instead of being
    // read through a pointer that would be misaligned.
    std::memcpy(&dataLength, lengthField, sizeof dataLength);
    if (dataLength > kStoreDataBytes) return IN_DATA_INVALID;
    std::memset(image, 0, sizeof(*image));
    std::memcpy(image, bytes, taken);
    return OK;
}

// Tells whether a stored record describes the given template. Only type and content count; state,
// serial and finger name play no part. For an index record data and dataLength are ignored, and
// for a data record index is.
uint32_t fingerStorage::isSameRecord(const _zq_store_data* image, uint32_t recordType, uint64_t index,
                                     const uint8_t* data, size_t dataLength) {
    if (image == nullptr) return ARGUMENTBAD;
    if (image->type != recordType) return IN_DATA_INVALID;
    if (recordType == kStoreTypeIndex) {
        if (image->dataLength != kIndexDataBytes) return IN_DATA_INVALID;
        uint32_t stored = 0;
        // Each step shifts the earlier bytes up by eight bits: 0, 0, 1, 2 gives 0, 0, 1 and then 1
        // * 256 + 2 = 258.
        for (size_t i = 0; i < kIndexDataBytes; ++i) stored = stored << 8 | image->data[i];
        return stored == index ? OK : IN_DATA_INVALID;
    }
    if (recordType == kStoreTypeData) {
        if (data == nullptr && dataLength > 0) return ARGUMENTBAD;
        // A length past the data field describes no template.
        if (image->dataLength != dataLength || dataLength > kStoreDataBytes) return IN_DATA_INVALID;
        return dataLength == 0 || std::memcmp(image->data, data, dataLength) == 0 ? OK : IN_DATA_INVALID;
    }
    return IN_DATA_INVALID;
}

// Finds the smallest number from start on that the list does not contain. The list must be in
// ascending order, because the scan stops at the first gap: start 0 with 0, 1, 3 gives 2. Repeats
// do no harm: 0, 0, 1 also gives 2.
uint32_t fingerStorage::findFreeIndex(uint64_t start, const uint64_t* list, size_t count, uint64_t* result) {
    if (result == nullptr || (list == nullptr && count > 0)) return ARGUMENTBAD;
    uint64_t candidate = start;
    for (size_t i = 0; i < count; ++i) {
        // Entries below the candidate (below the start, or repeated) are passed.
        if (list[i] < candidate) continue;
        if (list[i] != candidate) break;
        ++candidate;
    }
    *result = candidate;
    return OK;
}

// Accepts decimal digits only, which keeps out ".", ".." and any name with a sign or a suffix.
// Leading zeros pass, so one number can have several valid names.
uint32_t fingerStorage::validateRecordFileName(const char* name) {
    if (name == nullptr || name[0] == '\0') return IN_DATA_INVALID;
    for (const char* c = name; *c != '\0'; ++c) {
        if (*c < '0' || *c > '9') return IN_DATA_INVALID;
    }
    return OK;
}

// Replaces a file already at the path, as renameFinger needs when it rewrites a record in place.
// storeFinger goes to atomicFile::write itself because it must not replace anything.
uint32_t fingerStorage::write_file(const char* path, const _zq_store_data* image) {
    SERVICE_TRACE(trace);
    if (path == nullptr || image == nullptr) return trace.ret(ARGUMENTBAD);
    return trace.ret(
        atomicFile::write(path, image, kStoreRecordBytes, kRecordFileMode, atomicFile::existing::replace));
}

// Reads one record and leaves the image fully defined whenever both arguments are given: a failure
// or a refused length clears it. Any failure to open, inspect or read gives FILE_NOT_FOUND, so
// that code does not prove the file is absent.
uint32_t fingerStorage::read_file(const char* path, _zq_store_data* image) {
    SERVICE_TRACE(trace);
    if (path == nullptr || image == nullptr) return trace.ret(ARGUMENTBAD);
    // Non-blocking, so that a pipe in place of the file cannot stall the reader.
    const int fd = ::open(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    struct stat st {};
    bool failed = fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode);
    // Read straight into the image; a short file leaves the rest zero.
    uint8_t* bytes = reinterpret_cast<uint8_t*>(image);
    size_t done = 0;
    while (!failed && done < kStoreRecordBytes) {
        ssize_t n = ::read(fd, bytes + done, kStoreRecordBytes - done);
        // An interrupted read is repeated. A read may also return fewer bytes than asked for, so
        // the loop runs on to the end of the file or a full record; bytes beyond one record are
        // not read.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) failed = true;
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
    if (fd >= 0) ::close(fd);
    // After an error the bytes already read are dropped as well: with done at 0, the next line
    // clears the whole record and not just its tail.
    if (failed) done = 0;
    std::memset(bytes + done, 0, kStoreRecordBytes - done);
    if (failed) return trace.ret(FILE_NOT_FOUND);
    // Later code uses dataLength as a size within the data field, so a larger value must not leave
    // this method.
    if (image->dataLength > kStoreDataBytes) {
        SERVICE_LOG(2, "record file %s refused: %zd bytes", path, static_cast<ssize_t>(done));
        std::memset(image, 0, sizeof(*image));
        return trace.ret(IN_DATA_INVALID);
    }
    return trace.ret(OK);
}

// Creates each missing level in turn. For "/a/b/" the prefixes are "/a" and "/a/b"; the scan
// starts at position 1 to step over the leading slash, and the last prefix, ending in a slash, is
// skipped.
uint32_t fingerStorage::mkdirs(const char* path) {
    SERVICE_TRACE(trace);
    if (path == nullptr) return trace.ret(ARGUMENTBAD);
    std::string full(path);
    for (size_t pos = 1; pos <= full.size(); ++pos) {
        if (pos < full.size() && full[pos] != '/') continue;
        std::string prefix = full.substr(0, pos);
        if (prefix.empty() || prefix.back() == '/') continue;
        struct stat st {};
        // stat follows links, so a link to a folder is accepted as a level of the path. Something
        // that exists but is no folder ends the call.
        if (::stat(prefix.c_str(), &st) == 0) {
            if (!S_ISDIR(st.st_mode)) return trace.ret(FILE_NOT_FOUND);
            continue;
        }
        if (pos < full.size()) SERVICE_LOG(4, "mkdir %s", prefix.c_str());
        // EEXIST is no failure: another process or thread may have created the folder since the
        // stat above.
        if (::mkdir(prefix.c_str(), kFolderMode) != 0 && errno != EEXIST) {
            SERVICE_LOG(1, "cannot create %s, errno %d", prefix.c_str(), errno);
            return trace.ret(FILE_NOT_FOUND);
        }
    }
    return trace.ret(OK);
}

// Removes a folder with its contents. An absent folder gives FILE_NOT_FOUND, and one that still
// holds a link or a special file gives UNKOWN after its regular files have already been deleted.
uint32_t fingerStorage::rmdir(const char* path) {
    SERVICE_TRACE(trace);
    if (path == nullptr) return trace.ret(ARGUMENTBAD);
    std::string folder = withoutTrailingSlashes(path);
    int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return trace.ret(FILE_NOT_FOUND);
    uint32_t rc = removeContents(fd, folder);
    ::close(fd);
    if (rc != OK) return trace.ret(rc);
    // The leading colons select the system call; without them the name would mean this method.
    if (::rmdir(folder.c_str()) != 0) {
        SERVICE_LOG(1, "cannot remove %s, errno %d", folder.c_str(), errno);
        return trace.ret(UNKOWN);
    }
    return trace.ret(OK);
}

// The null check has to come first, because building a string_view from a null pointer is
// undefined.
uint32_t fingerStorage::checkUserId(const char* userId) const {
    if (userId == nullptr) return ARGUMENTBAD;
    return checkUserId(std::string_view(userId));
}

// A user id becomes exactly one folder name below the root. A slash would add a level, while "."
// and ".." would name the root itself or its parent, which deleteUserFolder would then empty.
uint32_t fingerStorage::checkUserId(std::string_view userId) const {
    if (userId.empty() || userId == "." || userId == "..") return ARGUMENTBAD;
    // A NUL would cut the path short of what the caller named.
    if (userId.find_first_of(std::string_view("/\0", 2)) != std::string_view::npos) return ARGUMENTBAD;
    // The sum covers the root, the id, the slash after it and the reserve for a file name. The
    // longest 64-bit number takes 20 of the 64 reserved bytes, leaving 44 for the rest of a
    // temporary name.
    if (userId.size() > NAME_MAX || m_root.size() + userId.size() + 1 + kPathReserveBytes >= PATH_MAX) {
        return ARGUMENTBAD;
    }
    return OK;
}

// Expects an id that has passed checkUserId. The trailing slash lets callers append a file name
// directly.
std::string fingerStorage::userFolder(const char* userId) const { return m_root + userId + "/"; }

// Stores the image in a new file under the lowest free number, creating the user's folder if
// needed. With files 0, 1 and 3 the record goes to "2", so gaps left by deletions are filled
// first.
uint32_t fingerStorage::storeFinger(const char* userId, const _zq_store_data* image) const {
    SERVICE_TRACE(trace);
    if (image == nullptr || checkUserId(userId) != OK) return trace.ret(ARGUMENTBAD);
    std::string folder = userFolder(userId);
    uint32_t rc = mkdirs(folder.c_str());
    if (rc != OK) return trace.ret(rc);
    try {
        std::vector<RecordEntry> entries;
        bool missing = false;
        rc = listRecordFiles(folder, &entries, &missing);
        if (rc != OK) return trace.ret(rc);
        std::vector<uint64_t> numbers;
        // The listing is sorted by number, which is the order findFreeIndex requires. A file "007"
        // takes up number 7 even though the name "7" is free.
        for (const RecordEntry& entry : entries) numbers.push_back(entry.number);
        uint64_t freeNumber = 0;
        findFreeIndex(0, numbers.data(), numbers.size(), &freeNumber);
        std::string path = folder + std::to_string(freeNumber);
        SERVICE_LOG(4, "store record in file: %s", path.c_str());
        // Never over a file that appeared meanwhile.
        return trace.ret(
            atomicFile::write(path, image, kStoreRecordBytes, kRecordFileMode, atomicFile::existing::keep));
    } catch (const std::bad_alloc&) {
        return trace.ret(HOST_MEMORY);
    }
}

// count carries the room in images on entry and the number of records on return. If the room is
// too small, it returns the number needed and nothing is copied.
uint32_t fingerStorage::readFingers(const char* userId, _zq_store_data* images, size_t* count) const {
    SERVICE_TRACE(trace);
    if (count == nullptr || checkUserId(userId) != OK) return trace.ret(ARGUMENTBAD);
    std::string folder = userFolder(userId);
    uint32_t rc = OK;
    // Without a buffer only the files are counted, not read. The figure is an upper bound for the
    // later read, which passes over malformed records. An absent folder counts as 0.
    if (images == nullptr) {
        std::vector<RecordEntry> entries;
        bool missing = false;
        rc = listRecordFiles(folder, &entries, &missing);
        if (rc != OK && !missing) return trace.ret(rc);
        *count = entries.size();
        return trace.ret(OK);
    }
    fingerStoreList records;
    try {
        rc = readRecordFiles(folder, &records);
    } catch (const std::bad_alloc&) {
        rc = HOST_MEMORY;
    }
    if (rc != OK) return trace.ret(rc);
    if (*count < records.count) {
        *count = records.count;
        return trace.ret(BUFFER_TOO_SMALL);
    }
    std::copy(records.images.get(), records.images.get() + records.count, images);
    *count = records.count;
    return trace.ret(OK);
}

// Renumbers the files to 0, 1, 2 and so on, keeping their order: "2", "007", "7" become "0", "1",
// "2".
uint32_t fingerStorage::reorderFinger(const char* userId) const {
    SERVICE_TRACE(trace);
    if (checkUserId(userId) != OK) return trace.ret(ARGUMENTBAD);
    std::string folder = userFolder(userId);
    std::vector<RecordEntry> entries;
    bool missing = false;
    uint32_t rc = listRecordFiles(folder, &entries, &missing);
    if (rc != OK) return trace.ret(missing ? OK : rc);
    // Ascending order is what frees the names in time: a lower file has moved away before its old
    // name is needed. Above, "2" becomes "0" first, so "7" can become "2" at the end.
    for (size_t k = 0; k < entries.size(); ++k) {
        std::string target = std::to_string(k);
        if (entries[k].name == target) continue;
        std::string from = folder + entries[k].name;
        std::string to = folder + target;
        SERVICE_LOG(4, "rename file: %s to %s", from.c_str(), to.c_str());
        // A name already taken (two spellings of one number) is never overwritten.
        if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) != 0) {
            // A failed rename is logged and the file keeps its old name. The loop continues with
            // the next position and the result stays OK, so OK does not promise a numbering
            // without gaps.
            SERVICE_LOG(2, "rename %s failed, errno %d", from.c_str(), errno);
        }
    }
    return trace.ret(OK);
}

// Deletes every file whose record equals one of the images in all bytes, state and serial
// included. Unlike in readFingers, an absent folder is an error here. gone is optional; if given,
// it needs room for count entries.
uint32_t fingerStorage::deleteFingers(const char* userId, const _zq_store_data* images, size_t count,
                                     bool* gone) const {
    SERVICE_TRACE(trace);
    if (images == nullptr || count == 0 || checkUserId(userId) != OK) return trace.ret(ARGUMENTBAD);
    // Nothing is known to be gone until the folder has been gone through.
    if (gone != nullptr) std::fill(gone, gone + count, false);
    std::string folder = userFolder(userId);
    std::vector<RecordEntry> entries;
    bool missing = false;
    uint32_t rc = listRecordFiles(folder, &entries, &missing);
    if (rc != OK) return trace.ret(rc);
    _zq_store_data* stored = new (std::nothrow) _zq_store_data;
    if (stored == nullptr) return trace.ret(HOST_MEMORY);
    // Every equal file is tried; the first failure is reported.
    uint32_t firstFailure = OK;
    std::vector<bool> kept(count, false);
    bool complete = true;
    for (const RecordEntry& entry : entries) {
        std::string path = folder + entry.name;
        rc = read_file(path.c_str(), stored);
        // A malformed file cannot equal a readable image, so skipping it leaves no doubt about the
        // result.
        if (isMalformedRecord(rc)) continue;
        if (rc != OK) {
            if (firstFailure == OK) firstFailure = rc;
            // A file that could not be read might have equalled any of the images. The scan ends
            // here, and the gone flags all stay false, even for files already deleted.
            complete = false;
            break;
        }
        for (size_t i = 0; i < count; ++i) {
            if (std::memcmp(stored, &images[i], kStoreRecordBytes) != 0) continue;
            SERVICE_LOG(4, "deleting %s", path.c_str());
            if (::unlink(path.c_str()) != 0) {
                SERVICE_LOG(1, "cannot delete %s, errno %d", path.c_str(), errno);
                // A failed unlink does not end the scan: the remaining files are still tried, and
                // the first error is kept for the return value.
                if (firstFailure == OK) firstFailure = UNKOWN;
                kept[i] = true;
            }
            break;
        }
    }
    delete stored;
    // A folder read that stopped early leaves every image in doubt.
    if (gone != nullptr && complete) {
        // True means that no equal file is left, not that one was deleted: an image that was never
        // stored is reported as gone too.
        for (size_t i = 0; i < count; ++i) gone[i] = !kept[i];
    }
    return trace.ret(firstFailure);
}

// Renames the first record in number order that carries fingerName; further records of that name
// keep it. If none carries it, the result is still OK, so the caller cannot tell the two cases
// apart.
uint32_t fingerStorage::renameFinger(const char* userId, const char* fingerName, const char* newName) const {
    SERVICE_TRACE(trace);
    if (fingerName == nullptr || fingerName[0] == '\0' || newName == nullptr || newName[0] == '\0') {
        return trace.ret(ARGUMENTBAD);
    }
    if (strnlen(newName, kStoreNameBytes) >= kStoreNameBytes) return trace.ret(ARGUMENTBAD);
    if (checkUserId(userId) != OK) return trace.ret(ARGUMENTBAD);
    std::string folder = userFolder(userId);
    std::vector<RecordEntry> entries;
    bool missing = false;
    uint32_t rc = listRecordFiles(folder, &entries, &missing);
    if (rc != OK) return trace.ret(rc);
    _zq_store_data* stored = new (std::nothrow) _zq_store_data;
    if (stored == nullptr) return trace.ret(HOST_MEMORY);
    rc = OK;
    for (const RecordEntry& entry : entries) {
        std::string path = folder + entry.name;
        rc = read_file(path.c_str(), stored);
        if (isMalformedRecord(rc)) {
            // Without this reset a malformed last file would make the whole call fail, although it
            // was only passed over.
            rc = OK;
            continue;
        }
        if (rc != OK) break;
        if (!nameFieldEquals(*stored, fingerName)) continue;
        SERVICE_LOG(4, "rename %s to %s", fingerName, newName);
        // The whole field is cleared before the shorter or longer name goes in. Remains of the old
        // name would otherwise sit behind the NUL and spoil the byte comparison in deleteFingers.
        std::memset(stored->fingerName, 0, kStoreNameBytes);
        std::memcpy(stored->fingerName, newName, std::strlen(newName));
        rc = write_file(path.c_str(), stored);
        break;
    }
    delete stored;
    return trace.ret(rc);
}

// The variant for caller-owned arrays. With both images and matches null it only reports the
// count; otherwise count is the room on entry. Entry i of both arrays belongs to the same record,
// and matches holds positions in moduleRecords.
uint32_t fingerStorage::reconcileRecords(const char* userId, const fingerModuleRecord* moduleRecords,
                                         size_t moduleCount, uint64_t start, uint64_t total,
                                         fingerRecordFilter filter, void* context, const char* fingerName,
                                         _zq_store_data* images, size_t* matches, size_t* count) const {
    SERVICE_TRACE(trace);
    if (filter == nullptr || count == nullptr || (moduleRecords == nullptr && moduleCount > 0)) {
        return trace.ret(ARGUMENTBAD);
    }
    if (checkUserId(userId) != OK) return trace.ret(ARGUMENTBAD);
    fingerStoreList valid;
    std::vector<size_t> found;
    // Deletions happen in this call, before the room is compared. Asking for the count alone, or
    // getting BUFFER_TOO_SMALL, therefore still removes records that have no template.
    uint32_t rc = reconcile(userId, moduleRecords, moduleCount, start, total, filter, context, fingerName, &valid,
                            &found);
    if (rc != OK) return trace.ret(rc);
    if (images == nullptr && matches == nullptr) {
        *count = valid.count;
        return trace.ret(OK);
    }
    if (*count < valid.count) {
        *count = valid.count;
        return trace.ret(BUFFER_TOO_SMALL);
    }
    for (size_t i = 0; i < valid.count; ++i) {
        if (images != nullptr) images[i] = valid.images[i];
        if (matches != nullptr) matches[i] = found[i];
    }
    *count = valid.count;
    return trace.ret(OK);
}

// The variant that hands the records over in a block of their own, so the caller needs no size in
// advance. Position i in matches belongs to image i in valid.
uint32_t fingerStorage::reconcileRecords(const char* userId, const fingerModuleRecord* moduleRecords,
                                         size_t moduleCount, uint64_t start, uint64_t total,
                                         fingerRecordFilter filter, void* context, const char* fingerName,
                                         fingerStoreList* valid, std::vector<size_t>* matches) const {
    SERVICE_TRACE(trace);
    if (filter == nullptr || valid == nullptr || matches == nullptr ||
        (moduleRecords == nullptr && moduleCount > 0)) {
        return trace.ret(ARGUMENTBAD);
    }
    if (checkUserId(userId) != OK) return trace.ret(ARGUMENTBAD);
    return trace.ret(
        reconcile(userId, moduleRecords, moduleCount, start, total, filter, context, fingerName, valid, matches));
}

// Sorts each record into one of three cases: accepted by the filter and matched by a template, it
// is kept; accepted but unmatched, its file is deleted; turned down by the filter, it is left out
// but stays on disk. Both outputs are emptied first, and valid is filled only on success.
uint32_t fingerStorage::reconcile(const char* userId, const fingerModuleRecord* moduleRecords, size_t moduleCount,
                                  uint64_t start, uint64_t total, fingerRecordFilter filter, void* context,
                                  const char* fingerName, fingerStoreList* valid, std::vector<size_t>* matches) const {
    valid->images.reset();
    valid->count = 0;
    matches->clear();
    // The user's records from one pass over the folder; the valid ones are
    // gathered at the front of their block.
    fingerStoreList read;
    uint32_t rc = OK;
    try {
        rc = readRecordFiles(userFolder(userId), &read);
    } catch (const std::bad_alloc&) {
        rc = HOST_MEMORY;
    }
    if (rc != OK || read.count == 0) return rc;
    std::unique_ptr<_zq_store_data[]> records = std::move(read.images);
    const size_t stored = read.count;
    size_t kept = 0;
    try {
        for (size_t r = 0; rc == OK && r < stored; ++r) {
            const _zq_store_data& record = records[r];
            // Records of another name are skipped before the filter runs, so a call for one finger
            // never deletes the records of another.
            if (fingerName != nullptr && !nameFieldEquals(record, fingerName)) continue;
            uint32_t mine = filter(&record, context);
            // moduleCount is no valid position and stands for "no match". It stays so when the
            // filter turns the record down, because the loop below then does not run.
            size_t match = moduleCount;
            for (size_t m = 0; mine == OK && m < moduleCount; ++m) {
                const fingerModuleRecord& module = moduleRecords[m];
                // Templates outside the service's range never match.
                if (module.slot < start || module.slot - start >= total) continue;
                if (isSameRecord(&record, module.type, module.index, module.data, module.length) == OK) {
                    match = m;
                    break;
                }
            }
            if (match < moduleCount) {
                matches->push_back(match);
                // kept never exceeds r, so the copy lands on a record already dealt with. If
                // record 1 of 0, 1, 2 is dropped, record 2 moves to position 1.
                if (kept != r) records[kept] = record;
                ++kept;
            } else if (mine == OK) {
                SERVICE_LOG(4, "delete records that not exists in device");
                // This goes over the folder again and removes all files equal to the record. When
                // an identical record comes up later in the loop, no equal file is found and the
                // call still returns OK.
                rc = deleteFingers(userId, &record, 1);
            }
        }
    } catch (const std::bad_alloc&) {
        rc = HOST_MEMORY;
    }
    if (rc != OK) return rc;
    valid->images = std::move(records);
    valid->count = kept;
    return OK;
}

// Returns the module's own records for the user's valid files, in the order of the files. Without
// a records buffer only the count is returned, though unmatched files are deleted all the same.
uint32_t fingerStorage::getValidRecords(const char* userId, _COSAPIContext* context,
                                       const _cosDeviceContext* settings, int32_t recordType,
                                       uint64_t start, uint64_t total, fingerRecordFilter filter,
                                       void* filterContext, const char* fingerName, _COSAPI_FPRecord* records,
                                       size_t* count) const {
    SERVICE_TRACE(trace);
    moduleTemplateList module;
    uint32_t rc = readModuleFor(*this, userId, filter != nullptr && count != nullptr && filterContext != nullptr,
                                context, settings, recordType, &module);
    if (rc != OK) return trace.ret(rc);
    const std::vector<fingerModuleRecord>& templates = module.records();
    if (records == nullptr) {
        return trace.ret(reconcileRecords(userId, templates.data(), templates.size(), start, total, filter,
                                          filterContext, fingerName, nullptr, nullptr, count));
    }
    std::vector<size_t> matches;
    try {
        // At least one element keeps data() from being null. With room for 0 records, a null
        // pointer would select the count-only mode and yield OK; this way two valid records give
        // BUFFER_TOO_SMALL and a count of 2.
        matches.resize(std::max<size_t>(*count, 1));
    } catch (const std::bad_alloc&) {
        return trace.ret(HOST_MEMORY);
    }
    size_t found = *count;
    rc = reconcileRecords(userId, templates.data(), templates.size(), start, total, filter, filterContext,
                          fingerName, nullptr, matches.data(), &found);
    if (rc != OK) {
        if (rc == BUFFER_TOO_SMALL) *count = found;
        return trace.ret(rc);
    }
    // Each match is a position in the paired lists, so it picks the module record directly. The
    // copies are made here because the module's lists are released when this method returns. If
    // one copy fails, count keeps its value from entry.
    for (size_t i = 0; i < found; ++i) {
        rc = COSAPI_CopyFPRecord(&records[i], &module.stored(matches[i]));
        if (rc != OK) return trace.ret(rc);
    }
    *count = found;
    return trace.ret(OK);
}

// The same reconciliation, but the result is the stored images instead of the module's records.
// Null images select the count-only mode, since no matches are asked for either.
uint32_t fingerStorage::getValidStores(const char* userId, _COSAPIContext* context,
                                      const _cosDeviceContext* settings, int32_t recordType,
                                      uint64_t start, uint64_t total, fingerRecordFilter filter,
                                      void* filterContext, const char* fingerName, _zq_store_data* images,
                                      size_t* count) const {
    SERVICE_TRACE(trace);
    moduleTemplateList module;
    uint32_t rc = readModuleFor(*this, userId, filter != nullptr && count != nullptr && filterContext != nullptr,
                                context, settings, recordType, &module);
    if (rc != OK) return trace.ret(rc);
    const std::vector<fingerModuleRecord>& templates = module.records();
    return trace.ret(reconcileRecords(userId, templates.data(), templates.size(), start, total, filter,
                                      filterContext, fingerName, images, nullptr, count));
}

// As above, with a block allocated to size. The matches are needed by the call but dropped here.
uint32_t fingerStorage::getValidStores(const char* userId, _COSAPIContext* context,
                                      const _cosDeviceContext* settings, int32_t recordType, uint64_t start,
                                      uint64_t total, fingerRecordFilter filter, void* filterContext,
                                      const char* fingerName, fingerStoreList* valid) const {
    SERVICE_TRACE(trace);
    moduleTemplateList module;
    uint32_t rc = readModuleFor(*this, userId, filter != nullptr && valid != nullptr && filterContext != nullptr,
                                context, settings, recordType, &module);
    if (rc != OK) return trace.ret(rc);
    const std::vector<fingerModuleRecord>& templates = module.records();
    std::vector<size_t> matches;
    rc = reconcileRecords(userId, templates.data(), templates.size(), start, total, filter, filterContext, fingerName,
                          valid, &matches);
    // As with room for kModuleListMax images: more valid records are refused.
    if (rc == OK && valid->count > kModuleListMax) rc = BUFFER_TOO_SMALL;
    return trace.ret(rc);
}

// An absent folder is reported as FILE_NOT_FOUND, unlike in deleteAllFingers, which treats an
// absent root as done.
uint32_t fingerStorage::deleteUserFolder(const char* userId) const {
    SERVICE_TRACE(trace);
    if (checkUserId(userId) != OK) return trace.ret(ARGUMENTBAD);
    return trace.ret(rmdir(userFolder(userId).c_str()));
}

// Removes the root folder itself along with all user folders. The next storeFinger creates it
// again through mkdirs.
uint32_t fingerStorage::deleteAllFingers() const {
    SERVICE_TRACE(trace);
    struct stat st {};
    // Only a root that does not exist counts as already deleted. Any other lstat failure goes on
    // to rmdir, which then reports its own error.
    if (::lstat(withoutTrailingSlashes(m_root).c_str(), &st) != 0 && errno == ENOENT) return trace.ret(OK);
    return trace.ret(rmdir(m_root.c_str()));
}
