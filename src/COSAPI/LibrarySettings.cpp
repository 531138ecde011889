#include "LibrarySettings.h"

#include <openssl/x509.h>

#include <algorithm>
#include <string>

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

// Exactly one DER certificate.
bool IsCertificate(const unsigned char* der, size_t size) {
    const unsigned char* cursor = der;
    X509* certificate = d2i_X509(nullptr, &cursor, static_cast<long>(size));
    const bool whole = certificate != nullptr && cursor == der + size;
    X509_free(certificate);
    return whole;
}

// A certificate named by its path: read it under the same rules as the
// settings file, except that a certificate is public and may be readable.
uint32_t ReadCertificates(settings_file::Parsed* parsed, size_t* badLine) {
    for (Setting s : {settings_file::kSecureCA1, settings_file::kSecureCA2}) {
        Value& value = parsed->values[s];
        if (!value.present()) continue;
        if (!value.path.empty()) {
            const uint32_t rc = settings_file::readRootFile(value.path.c_str(), false,
                                                            settings_file::kMaxCertificateBytes, &value.bytes,
                                                            &value.size);
            if (rc == HOST_MEMORY) return rc;
            if (rc != OK || value.size == 0) {
                *badLine = value.line;
                return IN_DATA_INVALID;
            }
        }
        if (!IsCertificate(value.bytes.get(), value.size)) {
            *badLine = value.line;
            return IN_DATA_INVALID;
        }
    }
    return OK;
}

std::string Text(const Value& value) {
    return std::string(reinterpret_cast<const char*>(value.bytes.get()), value.size);
}

void Apply(const settings_file::Parsed& parsed) {
    const Value* v = parsed.values;
    const auto given = [&](Setting s) { return v[s].present(); };
    if (given(settings_file::kModulePublicKey))
        ModuleSettings::setModulePublicKey(v[settings_file::kModulePublicKey].bytes.get(),
                                           v[settings_file::kModulePublicKey].size);
    if (given(settings_file::kModuleLoaderGuard))
        ModuleSettings::setLoaderGuard(v[settings_file::kModuleLoaderGuard].bytes.get(),
                                       v[settings_file::kModuleLoaderGuard].size);
    if (given(settings_file::kModuleClearGuard))
        ModuleSettings::setClearGuard(v[settings_file::kModuleClearGuard].bytes.get(),
                                      v[settings_file::kModuleClearGuard].size);
    if (given(settings_file::kModuleMOH80ClearGuard))
        ModuleSettings::setSerialMOH80ClearGuard(v[settings_file::kModuleMOH80ClearGuard].bytes.get(),
                                                 v[settings_file::kModuleMOH80ClearGuard].size);
    if (given(settings_file::kSecureCA1))
        SecureConnectionSettings::setCACertificate1(v[settings_file::kSecureCA1].bytes.get(),
                                                    v[settings_file::kSecureCA1].size);
    if (given(settings_file::kSecureCA2))
        SecureConnectionSettings::setCACertificate2(v[settings_file::kSecureCA2].bytes.get(),
                                                    v[settings_file::kSecureCA2].size);
    if (given(settings_file::kSecureDescrambleSeed))
        SecureConnectionSettings::setDescrambleSeed(v[settings_file::kSecureDescrambleSeed].bytes.get(),
                                                    v[settings_file::kSecureDescrambleSeed].size);
    if (given(settings_file::kDiskSafeDiskKey))
        DiskChannelSettings::setSafeDiskKey(v[settings_file::kDiskSafeDiskKey].bytes.get(),
                                            v[settings_file::kDiskSafeDiskKey].size);
    if (given(settings_file::kDiskDulkKey))
        DiskChannelSettings::setDulkKey(v[settings_file::kDiskDulkKey].bytes.get(),
                                        v[settings_file::kDiskDulkKey].size);
    if (given(settings_file::kDiskAuthKey0))
        DiskChannelSettings::setAuthKey(0, v[settings_file::kDiskAuthKey0].bytes.get(),
                                        v[settings_file::kDiskAuthKey0].size);
    if (given(settings_file::kDiskAuthKey1))
        DiskChannelSettings::setAuthKey(1, v[settings_file::kDiskAuthKey1].bytes.get(),
                                        v[settings_file::kDiskAuthKey1].size);
    if (given(settings_file::kDulkPlatformTag) || given(settings_file::kDulkVendorTag)) {
        DevAPI_DulkDisk::setAuthTags(given(settings_file::kDulkPlatformTag) ? Text(v[settings_file::kDulkPlatformTag])
                                                                            : DevAPI_DulkDisk::authPlatformTag(),
                                     given(settings_file::kDulkVendorTag) ? Text(v[settings_file::kDulkVendorTag])
                                                                          : DevAPI_DulkDisk::authVendorTag());
    }
    if (given(settings_file::kQolnGuardBlock)) {
        DevAPI_FPDiskQOLN::GuardBlock block{};
        std::copy_n(v[settings_file::kQolnGuardBlock].bytes.get(), block.size(), block.begin());
        DevAPI_FPDiskQOLN::setGuardBlock(block);
        OPENSSL_cleanse(block.data(), block.size());
    }
    if (given(settings_file::kEWalletRootModulus))
        EWalletSettings::setRootModulus(v[settings_file::kEWalletRootModulus].bytes.get(),
                                        v[settings_file::kEWalletRootModulus].size);
}

// Run once, at the first use of any setting.
void LoadAtFirstUse() {
    if (LibrarySettings::loadFile(LibrarySettings::kFile) == FILE_NOT_FOUND) {
        LibrarySettings::loadFile(LibrarySettings::kOldDiskKeyFile);
    }
}

template <class Array>
bool Same(const Array& value, const Array& fallback) {
    return std::equal(value.begin(), value.end(), fallback.begin(), fallback.end());
}

template <class Array>
bool SameBytes(const std::vector<uint8_t>& value, const Array& fallback) {
    return std::equal(value.begin(), value.end(), fallback.begin(), fallback.end());
}

[[maybe_unused]] const bool kLoaderInstalled = (settings_first_use::install(&LoadAtFirstUse), true);

}  // namespace

uint32_t LibrarySettings::loadFile(const char* path, size_t* badLine) {
    size_t line = 0;
    if (badLine != nullptr) *badLine = 0;
    if (path == nullptr) return ARGUMENTBAD;
    commcrypto::WipedBytes text;
    size_t size = 0;
    uint32_t rc = settings_file::readRootFile(path, true, settings_file::kMaxFileBytes, &text, &size);
    if (rc == FILE_NOT_FOUND) return rc;
    if (rc == PERMISSION_INVALID) {
        COSAPI_LOG(1,
                   "settings file %s not taken: it must be a regular file, not a link, owned by root, "
                   "neither readable nor writable by group or others",
                   path);
        return rc;
    }
    if (rc == IN_DATA_INVALID) {
        COSAPI_LOG(1, "settings file %s refused: longer than %zu bytes", path, settings_file::kMaxFileBytes);
        return rc;
    }
    if (rc != OK) return rc;
    settings_file::Parsed parsed;
    rc = settings_file::parse(std::string_view(reinterpret_cast<const char*>(text.get()), size), &parsed, &line);
    if (rc == OK) rc = ReadCertificates(&parsed, &line);
    if (rc != OK) {
        if (badLine != nullptr) *badLine = line;
        COSAPI_LOG(1, "settings file %s refused as a whole: line %zu is not a valid setting", path, line);
        return rc;
    }
    Apply(parsed);
    size_t taken = 0;
    for (const Value& value : parsed.values) taken += value.present() ? 1 : 0;
    COSAPI_LOG(3, "settings file %s taken: %zu settings", path, taken);
    return OK;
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
        DevAPI_DulkDisk::authPlatformTag() == DevAPI_DulkDisk::kDefaultPlatformTag,
        DevAPI_DulkDisk::authVendorTag() == DevAPI_DulkDisk::kDefaultVendorTag,
        Same(DevAPI_FPDiskQOLN::guardBlock(), DevAPI_FPDiskQOLN::kDefaultGuardBlock),
        Same(EWalletSettings::rootModulus(), EWalletSettings::kDefaultRootModulus),
    };
    std::vector<const char*> names;
    for (size_t i = 0; i < settings_file::kSettingCount; ++i) {
        if (atDefault[i]) names.push_back(settings_file::kSettingRows[i].name);
    }
    return names;
}
