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

// Reads a file only root can have written: a regular file, not reached
// through a link, owned by root, writable by nobody else and, when
// `privateToRoot`, not readable by anybody else either. FILE_NOT_FOUND,
// PERMISSION_INVALID for a file that fails a check, IN_DATA_INVALID for one
// longer than maxBytes.
uint32_t readRootFile(const char* path, bool privateToRoot, size_t maxBytes, commcrypto::WipedBytes* bytes,
                      size_t* size);

}  // namespace settings_file
