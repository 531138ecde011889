#include "LibrarySettings.h"

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/x509.h>
#include <sys/stat.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "APIs/BaseAPIEx/DiskChannelSettings.h"
#include "APIs/DevAPI/ModuleSettings.h"
#include "APIs/DevAPI/disks/DevAPI_DulkDisk.h"
#include "APIs/DevAPI/disks/DevAPI_FPDiskQOLN.h"
#include "APIs/DevAPI/wallets/EWalletSettings.h"
#include "APIs/FPAPI/SecureConnectionSettings.h"
#include "COSCommon.h"
#include "DeviceIo/CommUtility/CommUtil.h"
#include "DeviceIo/CommUtility/SettingsFile.h"
#include "DeviceIo/CommUtility/SettingsFirstUse.h"

namespace {

using settings_file::Setting;
using settings_file::Value;

enum class CertificateCheck { kOne, kNotOne, kNoMemory };

// Exactly one DER certificate. A parse that ran out of memory says nothing
// of the bytes; OpenSSL's error queue tells it from a bad certificate, and
// is left empty either way. OpenSSL sets itself up at its first use, often
// this one: a set-up that ran out of memory fails every later parse without
// naming memory.
CertificateCheck CheckCertificate(const unsigned char* der, size_t size) {
    if (OSSL_LIB_CTX_get0_global_default() == nullptr) return CertificateCheck::kNoMemory;
    ERR_clear_error();
    const unsigned char* cursor = der;
    X509* certificate = d2i_X509(nullptr, &cursor, static_cast<long>(size));
    const bool parsed = certificate != nullptr;
    X509_free(certificate);
    bool noMemory = false;
    for (unsigned long error = ERR_get_error(); error != 0; error = ERR_get_error()) {
        noMemory = noMemory || ERR_GET_REASON(error) == ERR_R_MALLOC_FAILURE;
    }
    if (parsed) return cursor == der + size ? CertificateCheck::kOne : CertificateCheck::kNotOne;
    return noMemory ? CertificateCheck::kNoMemory : CertificateCheck::kNotOne;
}

// The reason of a refusal, as the error record gives it after the file's name.
constexpr size_t kReasonBytes = 1024;

// A certificate named by its path: read it under the same rules as the
// settings file, except that a certificate is public and may be readable.
uint32_t ReadCertificates(settings_file::Parsed* parsed, size_t* badLine, char* reason) {
    for (Setting s : {settings_file::kSecureCA1, settings_file::kSecureCA2}) {
        Value& value = parsed->values[s];
        if (!value.present()) continue;
        if (!value.path.empty()) {
            settings_file::Refusal why;
            const uint32_t rc = settings_file::readRootFile(value.path.c_str(), false,
                                                            settings_file::kMaxCertificateBytes, &value.bytes,
                                                            &value.size, &why);
            if (rc == HOST_MEMORY) {
                std::snprintf(reason, kReasonBytes, "no memory to read the certificate of line %zu", value.line);
                return rc;
            }
            if (rc != OK || value.size == 0) {
                const int head = std::snprintf(reason, kReasonBytes, "line %zu: certificate file %s: ", value.line,
                                               value.path.c_str());
                const size_t used = head < 0 ? kReasonBytes : static_cast<size_t>(head);
                if (used < kReasonBytes) {
                    char* tail = reason + used;
                    const size_t room = kReasonBytes - used;
                    if (rc == FILE_NOT_FOUND) {
                        std::snprintf(tail, room, "missing");
                    } else if (rc != OK) {
                        settings_file::describe(value.path.c_str(), why, false, settings_file::kMaxCertificateBytes,
                                                tail, room);
                    } else {
                        std::snprintf(tail, room, "empty");
                    }
                }
                *badLine = value.line;
                return IN_DATA_INVALID;
            }
        }
        const CertificateCheck check = CheckCertificate(value.bytes.get(), value.size);
        if (check == CertificateCheck::kNoMemory) {
            std::snprintf(reason, kReasonBytes, "no memory to parse the certificate of line %zu", value.line);
            return HOST_MEMORY;
        }
        if (check == CertificateCheck::kNotOne) {
            std::snprintf(reason, kReasonBytes, "line %zu: not one DER certificate", value.line);
            *badLine = value.line;
            return IN_DATA_INVALID;
        }
    }
    return OK;
}

// A view, not a copy: the value stays in its wiped buffer.
std::string_view Text(const Value& value) {
    return std::string_view(reinterpret_cast<const char*>(value.bytes.get()), value.size);
}

std::string_view Text(const commcrypto::WipedBytes& bytes, size_t size) {
    return bytes ? std::string_view(reinterpret_cast<const char*>(bytes.get()), size) : std::string_view();
}

// The settings stored from a value of the file, each by its setter. None
// can fail: each value was checked against its setting's size when read.
struct StoreRow {
    Setting setting;
    bool (*store)(const uint8_t* value, size_t size);
};

constexpr StoreRow kStoreRows[] = {
    {settings_file::kModulePublicKey, &ModuleSettings::setModulePublicKey},
    {settings_file::kModuleLoaderGuard, &ModuleSettings::setLoaderGuard},
    {settings_file::kModuleClearGuard, &ModuleSettings::setClearGuard},
    {settings_file::kModuleMOH80ClearGuard, &ModuleSettings::setSerialMOH80ClearGuard},
    {settings_file::kSecureDescrambleSeed, &SecureConnectionSettings::setDescrambleSeed},
    {settings_file::kDiskSafeDiskKey, &DiskChannelSettings::setSafeDiskKey},
    {settings_file::kDiskDulkKey, &DiskChannelSettings::setDulkKey},
    {settings_file::kDiskAuthKey0,
     [](const uint8_t* key, size_t size) { return DiskChannelSettings::setAuthKey(0, key, size); }},
    {settings_file::kDiskAuthKey1,
     [](const uint8_t* key, size_t size) { return DiskChannelSettings::setAuthKey(1, key, size); }},
    {settings_file::kEWalletRootModulus, &EWalletSettings::setRootModulus},
};

// A certificate of the file, copied for SecureConnectionSettings to take.
bool CopyCertificate(const Value& value, SecureConnectionSettings::Certificate* copy) {
    return !value.present() || SecureConnectionSettings::copyCertificate(value.bytes.get(), value.size, copy);
}

// Stores every setting the file gives, all or none: every step that can
// fail (a copy, for want of memory) comes before the first store, and no
// store after it can fail. False, with nothing stored, when a copy could not
// be had, which refuses the file.
bool Apply(const settings_file::Parsed& parsed) {
    const Value* v = parsed.values;
    const auto given = [&](Setting s) { return v[s].present(); };
    // The tag the file leaves out keeps its value: it is stored again, from
    // a copy, beside the one the file gives.
    const bool tags = given(settings_file::kDulkPlatformTag) || given(settings_file::kDulkVendorTag);
    commcrypto::WipedBytes platform;
    commcrypto::WipedBytes vendor;
    if (tags && !given(settings_file::kDulkPlatformTag) && !(platform = DevAPI_DulkDisk::authPlatformTag())) {
        return false;
    }
    if (tags && !given(settings_file::kDulkVendorTag) && !(vendor = DevAPI_DulkDisk::authVendorTag())) return false;
    SecureConnectionSettings::Certificate ca1;
    SecureConnectionSettings::Certificate ca2;
    if (!CopyCertificate(v[settings_file::kSecureCA1], &ca1) || !CopyCertificate(v[settings_file::kSecureCA2], &ca2)) {
        return false;
    }

    // From here on nothing allocates, and every value has the size its
    // setter takes.
    SecureConnectionSettings::takeCACertificates(given(settings_file::kSecureCA1) ? &ca1 : nullptr,
                                                 given(settings_file::kSecureCA2) ? &ca2 : nullptr);
    for (const StoreRow& row : kStoreRows) {
        if (given(row.setting)) row.store(v[row.setting].bytes.get(), v[row.setting].size);
    }
    if (tags) {
        DevAPI_DulkDisk::setAuthTags(given(settings_file::kDulkPlatformTag)
                                         ? Text(v[settings_file::kDulkPlatformTag])
                                         : Text(platform, DevAPI_DulkDisk::kPlatformTagChars),
                                     given(settings_file::kDulkVendorTag)
                                         ? Text(v[settings_file::kDulkVendorTag])
                                         : Text(vendor, DevAPI_DulkDisk::kVendorTagChars));
    }
    if (given(settings_file::kQolnGuardBlock)) {
        DevAPI_FPDiskQOLN::GuardBlock block{};
        std::copy_n(v[settings_file::kQolnGuardBlock].bytes.get(), block.size(), block.begin());
        DevAPI_FPDiskQOLN::setGuardBlock(block);
        OPENSSL_cleanse(block.data(), block.size());
    }
    return true;
}

// The outcome of the first use: the refusal's record, when there was one.
struct FirstUse {
    bool refused = false;
    char record[kReasonBytes + PATH_MAX];
};

FirstUse& firstUse() {
    static FirstUse f;
    return f;
}

// Takes the file at path; on a refusal, logs it and gives its reason.
uint32_t Load(const char* path, size_t* badLine, char* reason) {
    reason[0] = '\0';
    *badLine = 0;
    commcrypto::WipedBytes text;
    size_t size = 0;
    settings_file::Refusal why;
    uint32_t rc = settings_file::readRootFile(path, true, settings_file::kMaxFileBytes, &text, &size, &why);
    if (rc == FILE_NOT_FOUND) return rc;
    if (rc == PERMISSION_INVALID || rc == IN_DATA_INVALID) {
        settings_file::describe(path, why, true, settings_file::kMaxFileBytes, reason, kReasonBytes);
    } else if (rc == HOST_MEMORY) {
        std::snprintf(reason, kReasonBytes, "no memory to read it");
    } else if (rc == OK) {
        settings_file::Parsed parsed;
        rc = settings_file::parse(std::string_view(reinterpret_cast<const char*>(text.get()), size), &parsed,
                                  badLine);
        if (rc == IN_DATA_INVALID) {
            std::snprintf(reason, kReasonBytes, "line %zu is not a valid setting", *badLine);
        } else if (rc == HOST_MEMORY) {
            std::snprintf(reason, kReasonBytes, "no memory to read it");
        }
        if (rc == OK) rc = ReadCertificates(&parsed, badLine, reason);
        if (rc == OK && !Apply(parsed)) {
            rc = HOST_MEMORY;
            std::snprintf(reason, kReasonBytes, "no memory to store its settings");
        }
        if (rc == OK) {
            size_t taken = 0;
            for (const Value& value : parsed.values) taken += value.present() ? 1 : 0;
            COSAPI_LOG(3, "settings file %s taken: %zu settings", path, taken);
            return OK;
        }
    } else {
        std::snprintf(reason, kReasonBytes, "not read (code 0x%x)", rc);
    }
    COSAPI_LOG(1, "settings file %s refused: %s", path, reason);
    return rc;
}

// Run once, at the first use of any setting. The file is taken whole, or
// it is missing and the development values stand; a file present but
// refused gives no value and leaves no fallback, neither the development
// values nor the old file.
void LoadAtFirstUse() {
    const char* file = LibrarySettings::kFile;
    char reason[kReasonBytes] = "no memory to read it";
    size_t badLine = 0;
    uint32_t rc = HOST_MEMORY;
    try {
        rc = Load(file, &badLine, reason);
        struct stat old {};
        if (rc == FILE_NOT_FOUND) {
            file = LibrarySettings::kOldDiskKeyFile;
            rc = Load(file, &badLine, reason);
        } else if (lstat(LibrarySettings::kOldDiskKeyFile, &old) == 0) {
            COSAPI_LOG(2,
                       "settings file %s ignored, also for the settings %s leaves out: only the newer file is read "
                       "when both are present; move what it holds into the newer file and remove it",
                       LibrarySettings::kOldDiskKeyFile, LibrarySettings::kFile);
        }
    } catch (...) {
        rc = HOST_MEMORY;
    }
    if (rc == OK || rc == FILE_NOT_FOUND) return;
    FirstUse& state = firstUse();
    std::snprintf(state.record, sizeof state.record, "settings file %s refused: %s", file, reason);
    state.refused = true;
}

template <class Array>
bool Same(const Array& value, const Array& fallback) {
    return std::equal(value.begin(), value.end(), fallback.begin(), fallback.end());
}

template <class Array>
bool SameBytes(const std::vector<uint8_t>& value, const Array& fallback) {
    return std::equal(value.begin(), value.end(), fallback.begin(), fallback.end());
}

// A tag that cannot be read for want of memory counts as a development value.
bool SameTag(const commcrypto::WipedBytes& tag, const char* fallback, size_t size) {
    return tag == nullptr || std::memcmp(tag.get(), fallback, size) == 0;
}

[[maybe_unused]] const bool kLoaderInstalled = (settings_first_use::install(&LoadAtFirstUse), true);

}  // namespace

uint32_t LibrarySettings::loadFile(const char* path, size_t* badLine) {
    size_t line = 0;
    if (badLine != nullptr) *badLine = 0;
    if (path == nullptr) return ARGUMENTBAD;
    char reason[kReasonBytes];
    const uint32_t rc = Load(path, &line, reason);
    if (badLine != nullptr && rc == IN_DATA_INVALID) *badLine = line;
    return rc;
}

const char* LibrarySettings::refusal() {
    settings_first_use::ensure();
    const FirstUse& state = firstUse();
    return state.refused ? state.record : nullptr;
}

std::vector<const char*> LibrarySettings::atDevelopmentValue() {
    const bool atDefault[settings_file::kSettingCount] = {
        Same(ModuleSettings::modulePublicKey(), ModuleSettings::kDefaultPublicKey),
        Same(ModuleSettings::loaderGuard(), ModuleSettings::kDefaultLoaderGuard),
        Same(ModuleSettings::clearGuard(), ModuleSettings::kDefaultClearGuard),
        Same(ModuleSettings::serialMOH80ClearGuard(), ModuleSettings::kDefaultSerialMOH80ClearGuard),
        SameBytes(SecureConnectionSettings::caCertificate1(), SecureConnectionSettings::kDefaultCA1),
        SameBytes(SecureConnectionSettings::caCertificate2(), SecureConnectionSettings::kDefaultCA2),
        Same(SecureConnectionSettings::descrambleSeed(), SecureConnectionSettings::kDefaultSeed),
        Same(DiskChannelSettings::safeDiskKey(), DiskChannelSettings::kDefaultSafeDiskKey),
        Same(DiskChannelSettings::dulkKey(), DiskChannelSettings::kDefaultDulkKey),
        Same(DiskChannelSettings::authKey(0), DiskChannelSettings::kDefaultAuthKeys[0]),
        Same(DiskChannelSettings::authKey(1), DiskChannelSettings::kDefaultAuthKeys[1]),
        SameTag(DevAPI_DulkDisk::authPlatformTag(), DevAPI_DulkDisk::kDefaultPlatformTag,
                DevAPI_DulkDisk::kPlatformTagChars),
        SameTag(DevAPI_DulkDisk::authVendorTag(), DevAPI_DulkDisk::kDefaultVendorTag, DevAPI_DulkDisk::kVendorTagChars),
        Same(DevAPI_FPDiskQOLN::guardBlock(), DevAPI_FPDiskQOLN::kDefaultGuardBlock),
        Same(EWalletSettings::rootModulus(), EWalletSettings::kDefaultRootModulus),
    };
    std::vector<const char*> names;
    for (size_t i = 0; i < settings_file::kSettingCount; ++i) {
        if (atDefault[i]) names.push_back(settings_file::kSettingRows[i].name);
    }
    return names;
}
