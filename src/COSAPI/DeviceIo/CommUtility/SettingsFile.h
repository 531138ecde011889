// The library settings file: the values a deployment supplies in place of
// the compiled-in development ones (module public key, guard data, disk
// channel keys, tags, certificates, the e-wallet root key). One setting a
// line, "name = <hexadecimal digits>"; spaces, tabs and carriage returns
// around each part are passed over, and so are blank lines and lines
// starting with '#'. A certificate may instead name a DER file by its
// absolute path. The text is read as a whole: one bad line refuses it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "DeviceIo/CommUtility/OpenSslPtr.h"

namespace settings_file {

enum Setting : size_t {
    kModulePublicKey,
    kModuleLoaderGuard,
    kModuleClearGuard,
    kModuleMOH80ClearGuard,
    kSecureCA1,
    kSecureCA2,
    kSecureDescrambleSeed,
    kDiskSafeDiskKey,
    kDiskDulkKey,
    kDiskAuthKey0,
    kDiskAuthKey1,
    kDulkPlatformTag,
    kDulkVendorTag,
    kQolnGuardBlock,
    kEWalletRootModulus,
    kSettingCount
};

struct SettingRow {
    const char* name;
    // The name the disk channel key file used, or null.
    const char* alias;
    size_t minBytes;
    size_t maxBytes;
    // A certificate: the value may be the path of a DER file.
    bool certificate;
};

// Indexed by Setting.
extern const SettingRow kSettingRows[kSettingCount];

// A file is short: the largest holds two certificates in hexadecimal.
constexpr size_t kMaxFileBytes = 64 * 1024;
constexpr size_t kMaxCertificateBytes = 0xFFFF;

struct Value {
    commcrypto::WipedBytes bytes;  // the value, when given in hexadecimal
    size_t size = 0;
    std::string path;  // the DER file named instead, for a certificate
    size_t line = 0;   // 0: not in the file
    bool present() const { return line != 0; }
};

struct Parsed {
    Value values[kSettingCount];
};

// Reads the text of a settings file. OK, or IN_DATA_INVALID with the number
// (from 1) of the first bad line: an unknown name, a name given twice (alias
// included), a line without '=', a value of the wrong length or not
// hexadecimal, a relative path. HOST_MEMORY when the values cannot be held.
// *parsed changes only on OK.
uint32_t parse(std::string_view text, Parsed* parsed, size_t* badLine);

// Why readRootFile refused a file: what failed and, for a folder, which one
// (the first folderLength characters of the path). Never a value.
struct Refusal {
    enum Kind {
        kNone,
        kRelativePath,
        kFolderNotFolder,  // a link, or not a folder
        kFolderOwner,
        kFolderMode,  // writable by group or others
        kLink,
        kNotRegular,
        kOwner,
        kMode,
        kTooLong,
        kUnreadable,
    };
    Kind kind = kNone;
    size_t folderLength = 0;
    unsigned owner = 0;
    unsigned mode = 0;  // permission bits, sticky bit included
    int error = 0;      // errno, for kUnreadable
};

// Reads a file only root can have written: every folder on its absolute
// path, "/" included, a folder (not a link) owned by root and writable by no
// group or other user; the file itself a regular file, not a link, owned by
// root, with no write bit for group or others and, when `privateToRoot`, no
// group or other bit at all. FILE_NOT_FOUND when a part of the path is
// missing; PERMISSION_INVALID for a path that fails a check, IN_DATA_INVALID
// for a file longer than maxBytes, with the reason in *why (optional).
uint32_t readRootFile(const char* path, bool privateToRoot, size_t maxBytes, commcrypto::WipedBytes* bytes,
                      size_t* size, Refusal* why = nullptr);

// The refusal of `path` as log text, with the mend: "mode 0644: run chmod 600".
void describe(const char* path, const Refusal& why, bool privateToRoot, size_t maxBytes, char* text,
              size_t textSize);

}  // namespace settings_file
