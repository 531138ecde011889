// Record storage of the service: for every enrolled finger one record file
// that ties the module's template to a user identifier, a finger name and the
// module's serial number. One folder per user under the storage root; the
// files are numbered 0, 1, 2, ... by the storage itself.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "COSAPI.h"

constexpr size_t kStoreSerialBytes = 32;
constexpr size_t kStoreNameBytes = 128;
constexpr size_t kStoreDataBytes = 30720;

// Record types: the module's template index, or the template data itself.
constexpr uint8_t kStoreTypeIndex = 1;
constexpr uint8_t kStoreTypeData = 2;

// The record file, byte for byte (30,893 bytes, no header, no checksum).
// The two 32-bit words are in host byte order.
#pragma pack(push, 1)
struct _zq_store_data {
    uint32_t reserved;                     // always 0
    uint32_t state;                        // state word of the device information
    uint8_t serial[kStoreSerialBytes];     // the module's serial bytes as they are
    char fingerName[kStoreNameBytes];      // NUL-terminated and NUL-padded
    uint8_t type;                          // kStoreTypeIndex or kStoreTypeData
    uint32_t dataLength;                   // 4 for an index, else the template length
    uint8_t data[kStoreDataBytes];         // index big-endian, or the template; zero-padded
};
#pragma pack(pop)

constexpr size_t kStoreRecordBytes = 30893;
static_assert(sizeof(_zq_store_data) == kStoreRecordBytes);

// One template the module holds, in the form the records store it.
struct fingerModuleRecord {
    uint64_t slot;        // the template's index in the module
    uint32_t type;        // kStoreTypeIndex or kStoreTypeData
    uint64_t index;       // type 1: the index a record stores
    const uint8_t* data;  // type 2: the template data a record stores
    size_t length;
};

// Record images held in one block sized to the records read.
struct fingerStoreList {
    std::unique_ptr<_zq_store_data[]> images;
    size_t count = 0;
};

// The serial binding: 0 when the record belongs to the device that
// `context` stands for, IN_DATA_INVALID when it belongs to another module.
typedef uint32_t (*fingerRecordFilter)(const _zq_store_data* image, void* context);

class fingerStorage {
public:
    // Where the service keeps its records; the trailing "/" is part of it.
    static constexpr const char* kStorageRoot = "/etc/kvz/m7081/storage/";

    // A storage under `root`; the service's own is getInstance().
    explicit fingerStorage(std::string root);

    // The service's storage under kStorageRoot; made on first use.
    static fingerStorage* getInstance();

    // --- Pure operations ---

    // A zeroed record image for one module record. A type-1 record stores the
    // low 32 bits of `index` big-endian; a type-2 record stores `data`.
    // ARGUMENTBAD for a missing argument or a finger name over 127 bytes;
    // DATA_LEN_ERROR for template data of 0 or over kStoreDataBytes bytes;
    // NOT_SUPPORTED for another type.
    static uint32_t fpRecord2StoreData(uint32_t state, const uint8_t* serial, const char* fingerName,
                                       uint32_t recordType, uint64_t index, const uint8_t* data,
                                       size_t dataLength, _zq_store_data* image);
    // The bytes of a record file to a record: a shorter file leaves the rest
    // zero, a longer one is taken up to kStoreRecordBytes; IN_DATA_INVALID
    // when the length field runs past the data field.
    static uint32_t parseStoreData(const uint8_t* bytes, size_t length, _zq_store_data* image);
    // 0 when the image describes the module record: same type and, for type
    // 1, length 4 and the same index (big-endian), for type 2 the same length
    // and bytes. IN_DATA_INVALID otherwise; ARGUMENTBAD for a missing argument.
    static uint32_t isSameRecord(const _zq_store_data* image, uint32_t recordType, uint64_t index,
                                 const uint8_t* data, size_t dataLength);
    // First number at or above `start` that the ascending `list` does not hold.
    static uint32_t findFreeIndex(uint64_t start, const uint64_t* list, size_t count, uint64_t* result);
    // 0 when `name` names a record file (digits only); IN_DATA_INVALID else.
    static uint32_t validateRecordFileName(const char* name);

    // --- Files and folders at a given path ---

    // Writes the whole image to a temporary file beside `path`, mode 0600,
    // and renames it over `path`: a failed write leaves the old file intact.
    static uint32_t write_file(const char* path, const _zq_store_data* image);
    // FILE_NOT_FOUND when the file cannot be opened or read (a symbolic link
    // is not followed), else as parseStoreData.
    static uint32_t read_file(const char* path, _zq_store_data* image);
    // Creates every missing folder of `path` with mode 0755.
    static uint32_t mkdirs(const char* path);
    // Removes a folder tree: regular files and folders, never following a
    // symbolic link; UNKOWN when something cannot be removed.
    static uint32_t rmdir(const char* path);

    // --- A user's records ---

    // 0 when `userId` may name a user folder: not empty, not "." or "..", no
    // "/" and no NUL, and short enough for every path built from it.
    // ARGUMENTBAD else. The operations below take NUL-terminated identifiers,
    // as the bus delivers them, and check them this way before any path use.
    uint32_t checkUserId(const char* userId) const;
    uint32_t checkUserId(std::string_view userId) const;
    // Stores the image under the lowest free file number of the user.
    uint32_t storeFinger(const char* userId, const _zq_store_data* image) const;
    // With no array: the number of the user's record files in `count`. With
    // an array of `count` images: the records in ascending file order, and
    // the number read in `count`, from one pass over the folder; a record
    // file that is cut or otherwise malformed is passed over and left on
    // disk, and so is an entry gone or no longer a regular file by the time
    // it is read.
    uint32_t readFingers(const char* userId, _zq_store_data* images, size_t* count) const;
    // Renumbers the user's files to 0 ... n-1, keeping their order.
    uint32_t reorderFinger(const char* userId) const;
    // Deletes every record file of the user equal to one of the images.
    // `gone`, when given, holds `count` answers: whether no file equal to
    // that image is left (false wherever that is not certain).
    uint32_t deleteFingers(const char* userId, const _zq_store_data* images, size_t count,
                           bool* gone = nullptr) const;
    // Renames the first record (in file order) named `fingerName`; 0 when none is.
    uint32_t renameFinger(const char* userId, const char* fingerName, const char* newName) const;
    // Reconciles the user's records with the templates the module holds.
    // Only templates whose slot lies in [start, start + total) count. Looked
    // at are the user's records named `fingerName` (all when it is null), in
    // ascending file order: a record of this device (by `filter`) whose
    // template the module holds is valid; one whose template is gone is
    // stale and its file is deleted; a record of another module is kept and
    // left out. With neither `images` nor `matches`: `count` gets the number
    // of valid records. Otherwise `count` is the room in each given array
    // (BUFFER_TOO_SMALL with the number needed when it is short), and on
    // success the valid records' images and the position in `moduleRecords`
    // of the template each matches are stored, and their number in `count`.
    uint32_t reconcileRecords(const char* userId, const fingerModuleRecord* moduleRecords, size_t moduleCount,
                              uint64_t start, uint64_t total, fingerRecordFilter filter, void* context,
                              const char* fingerName, _zq_store_data* images, size_t* matches,
                              size_t* count) const;
    // The same, with the valid records' images in `valid` (in a block sized
    // to the user's records) and their matching positions in `matches`.
    uint32_t reconcileRecords(const char* userId, const fingerModuleRecord* moduleRecords, size_t moduleCount,
                              uint64_t start, uint64_t total, fingerRecordFilter filter, void* context,
                              const char* fingerName, fingerStoreList* valid, std::vector<size_t>* matches) const;
    // The reconciliation against the module itself, reached through `context`
    // with `settings` on every exchange. The module's template list is read
    // twice, as indices (where each template lies) and in `recordType` (the
    // form the records store); only templates whose index lies in
    // [start, start + total) count; then as reconcileRecords. With no array
    // `count` gets the number of the user's valid records; else
    // getValidRecords stores a copy of the module record each valid record
    // matches (the caller frees their data) and getValidStores the valid
    // records' images, in ascending file order. A module list that cannot be
    // read, or holds more than kModuleListMax templates, fails the call.
    static constexpr size_t kModuleListMax = 100;
    uint32_t getValidRecords(const char* userId, _COSAPIContext* context, const _cosDeviceContext* settings,
                             int32_t recordType, uint64_t start, uint64_t total, fingerRecordFilter filter,
                             void* filterContext, const char* fingerName, _COSAPI_FPRecord* records,
                             size_t* count) const;
    uint32_t getValidStores(const char* userId, _COSAPIContext* context, const _cosDeviceContext* settings,
                            int32_t recordType, uint64_t start, uint64_t total, fingerRecordFilter filter,
                            void* filterContext, const char* fingerName, _zq_store_data* images,
                            size_t* count) const;
    // getValidStores into a block sized to the records found instead of the
    // caller's room; more than kModuleListMax valid records give
    // BUFFER_TOO_SMALL, as a room of that size would.
    uint32_t getValidStores(const char* userId, _COSAPIContext* context, const _cosDeviceContext* settings,
                            int32_t recordType, uint64_t start, uint64_t total, fingerRecordFilter filter,
                            void* filterContext, const char* fingerName, fingerStoreList* valid) const;
    // Removes the user's folder with everything in it.
    uint32_t deleteUserFolder(const char* userId) const;
    // Removes the whole storage root; 0 when there is none.
    uint32_t deleteAllFingers() const;

    const std::string& root() const { return m_root; }

private:
    std::string userFolder(const char* userId) const;
    // The reconciliation itself, without entry and exit lines.
    uint32_t reconcile(const char* userId, const fingerModuleRecord* moduleRecords, size_t moduleCount,
                       uint64_t start, uint64_t total, fingerRecordFilter filter, void* context,
                       const char* fingerName, fingerStoreList* valid, std::vector<size_t>* matches) const;

    std::string m_root;  // ends with "/"
};
