// The library settings file: the input is the file's text. A text the
// parser refuses leaves the caller's settings as they were and names a line
// of the text; a text it takes yields exactly the values its lines set, as
// this file reads them on its own from the format: one "name = value" a
// line, each setting at most once under its name or its old alias, values
// of hexadecimal digits of the setting's length (a certificate 1 to 65535
// bytes, or an absolute path), spaces, tabs and carriage returns around each
// part, blank lines and '#' lines passed over.
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "COSCommon.h"
#include "DeviceIo/CommUtility/SettingsFile.h"
#include "FuzzCheck.h"

namespace {

struct Expected {
    bool present = false;
    std::vector<uint8_t> bytes;
    std::string path;
    size_t line = 0;
};

std::string_view strip(std::string_view text) {
    const size_t first = text.find_first_not_of(" \t\r");
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(" \t\r") - first + 1);
}

// name -> (setting, min, max, certificate), from the format, not the library's table.
struct Row {
    const char* name;
    const char* alias;
    size_t min;
    size_t max;
    bool certificate;
};
constexpr Row kRows[settings_file::kSettingCount] = {
    {"module_public_key", "", 64, 64, false},          {"module_loader_guard", "", 4, 4, false},
    {"module_clear_guard", "", 128, 128, false},       {"module_moh80_clear_guard", "", 128, 128, false},
    {"secure_ca1", "", 1, 65535, true},                {"secure_ca2", "", 1, 65535, true},
    {"secure_descramble_seed", "", 8, 8, false},       {"disk_safedisk_key", "safedisk", 32, 32, false},
    {"disk_dulk_key", "dulk", 32, 32, false},          {"disk_auth_key0", "auth0", 32, 32, false},
    {"disk_auth_key1", "auth1", 32, 32, false},        {"dulk_platform_tag", "", 18, 18, false},
    {"dulk_vendor_tag", "", 10, 10, false},            {"qoln_guard_block", "", 128, 128, false},
    {"ewallet_root_modulus", "", 128, 128, false},
};

bool readHex(std::string_view hex, const Row& row, std::vector<uint8_t>* out) {
    static constexpr std::string_view kDigits = "0123456789abcdef0123456789ABCDEF";
    if (hex.size() % 2 != 0 || hex.size() / 2 < row.min || hex.size() / 2 > row.max) return false;
    out->assign(hex.size() / 2, 0);
    for (size_t i = 0; i < hex.size(); ++i) {
        const size_t at = kDigits.find(hex[i]);
        if (at == std::string_view::npos) return false;
        (*out)[i / 2] = static_cast<uint8_t>((*out)[i / 2] << 4 | (at % 16));
    }
    return true;
}

// The values the text sets, or the number of its first bad line.
bool expectedValues(std::string_view text, std::vector<Expected>* values, size_t* badLine) {
    values->assign(settings_file::kSettingCount, Expected{});
    size_t start = 0;
    size_t number = 0;
    while (start < text.size()) {
        ++number;
        size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        const std::string_view line = strip(text.substr(start, end - start));
        start = end + 1;
        if (line.empty() || line[0] == '#') continue;
        *badLine = number;
        const size_t equals = line.find('=');
        if (equals == std::string_view::npos) return false;
        const std::string_view name = strip(line.substr(0, equals));
        const std::string_view value = strip(line.substr(equals + 1));
        size_t index = settings_file::kSettingCount;
        for (size_t i = 0; i < settings_file::kSettingCount; ++i) {
            if (name == kRows[i].name || (kRows[i].alias[0] != '\0' && name == kRows[i].alias)) index = i;
        }
        if (index == settings_file::kSettingCount || (*values)[index].present) return false;
        Expected& slot = (*values)[index];
        if (kRows[index].certificate && !value.empty() && value[0] == '/') {
            if (value.find('\0') != std::string_view::npos) return false;
            slot.path.assign(value);
        } else if (!readHex(value, kRows[index], &slot.bytes)) {
            return false;
        }
        slot.present = true;
        slot.line = number;
    }
    *badLine = 0;
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    // The caller's settings before the parse: a marker value in the seed.
    settings_file::Parsed parsed;
    parsed.values[settings_file::kSecureDescrambleSeed].bytes = commcrypto::NewWipedBytes(8);
    std::memset(parsed.values[settings_file::kSecureDescrambleSeed].bytes.get(), 0xA5, 8);
    parsed.values[settings_file::kSecureDescrambleSeed].size = 8;
    parsed.values[settings_file::kSecureDescrambleSeed].line = 7777;
    size_t badLine = 0;
    const uint32_t rc = settings_file::parse(text, &parsed, &badLine);
    std::vector<Expected> expected;
    size_t expectedBadLine = 0;
    const bool good = expectedValues(text, &expected, &expectedBadLine);
    if (rc != OK) {
        FUZZ_CHECK(rc == IN_DATA_INVALID);
        FUZZ_CHECK(!good);
        FUZZ_CHECK(badLine == expectedBadLine && badLine >= 1);
        const settings_file::Value& seed = parsed.values[settings_file::kSecureDescrambleSeed];
        FUZZ_CHECK(seed.line == 7777 && seed.size == 8 && seed.bytes[0] == 0xA5);
        for (size_t i = 0; i < settings_file::kSettingCount; ++i) {
            if (i != settings_file::kSecureDescrambleSeed) FUZZ_CHECK(!parsed.values[i].present());
        }
        return 0;
    }
    FUZZ_CHECK(good && badLine == 0);
    for (size_t i = 0; i < settings_file::kSettingCount; ++i) {
        const settings_file::Value& value = parsed.values[i];
        FUZZ_CHECK(value.present() == expected[i].present);
        if (!value.present()) continue;
        FUZZ_CHECK(value.line == expected[i].line);
        FUZZ_CHECK(value.path == expected[i].path);
        FUZZ_CHECK(value.size == expected[i].bytes.size());
        if (value.size > 0) FUZZ_CHECK(std::memcmp(value.bytes.get(), expected[i].bytes.data(), value.size) == 0);
    }
    return 0;
}
