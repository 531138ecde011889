// The disks' channel key file: the input is the file's text. A text the
// parser refuses leaves the caller's keys as they were; a text it takes
// yields exactly the keys its lines set, as this file reads them on its own
// from the format: one "name = value" a line, names "safedisk", "dulk",
// "auth0" and "auth1" each at most once, values of 64 hexadecimal digits, spaces, tabs and
// carriage returns around each part, blank lines and '#' lines passed over.
#include <cstdint>
#include <optional>
#include <string_view>

#include "APIs/BaseAPIEx/DiskChannelSettings.h"
#include "COSCommon.h"
#include "FuzzCheck.h"

namespace {

using Key = DiskChannelSettings::Key;
using FileKeys = DiskChannelSettings::FileKeys;

std::string_view strip(std::string_view text) {
    const size_t first = text.find_first_not_of(" \t\r");
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(" \t\r") - first + 1);
}

std::optional<Key> keyOf(std::string_view hex) {
    static constexpr std::string_view kDigits = "0123456789abcdef0123456789ABCDEF";
    if (hex.size() != 2 * DiskChannelSettings::kKeyBytes) return std::nullopt;
    Key key{};
    for (size_t i = 0; i < hex.size(); ++i) {
        const size_t at = kDigits.find(hex[i]);
        if (at == std::string_view::npos) return std::nullopt;
        key[i / 2] = static_cast<uint8_t>(key[i / 2] << 4 | (at % 16));
    }
    return key;
}

// The keys the text sets, or nothing when it is no key file.
std::optional<FileKeys> expectedKeys(std::string_view text) {
    FileKeys keys;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        const std::string_view line = strip(text.substr(start, end - start));
        start = end + 1;
        if (line.empty() || line[0] == '#') continue;
        const size_t equals = line.find('=');
        if (equals == std::string_view::npos) return std::nullopt;
        const std::string_view name = strip(line.substr(0, equals));
        std::optional<Key>* slot = name == "safedisk" ? &keys.safeDisk
                                   : name == "dulk"   ? &keys.dulk
                                   : name == "auth0"  ? &keys.auth[0]
                                   : name == "auth1"  ? &keys.auth[1]
                                                      : nullptr;
        if (slot == nullptr || slot->has_value()) return std::nullopt;
        *slot = keyOf(strip(line.substr(equals + 1)));
        if (!slot->has_value()) return std::nullopt;
    }
    return keys;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    // The caller's keys before the parse: both set, to bytes no file writes
    // here unless it says so.
    Key marker{};
    marker.fill(0xA5);
    FileKeys keys{marker, marker, {marker, marker}};
    const uint32_t rc = DiskChannelSettings::parse(text.data(), text.size(), &keys);
    const std::optional<FileKeys> expected = expectedKeys(text);
    if (rc != OK) {
        FUZZ_CHECK(rc == IN_DATA_INVALID);
        FUZZ_CHECK(!expected.has_value());
        FUZZ_CHECK(keys.safeDisk == marker && keys.dulk == marker && keys.auth[0] == marker &&
                   keys.auth[1] == marker);
        return 0;
    }
    FUZZ_CHECK(expected.has_value());
    FUZZ_CHECK(keys.safeDisk == expected->safeDisk && keys.dulk == expected->dulk &&
               keys.auth[0] == expected->auth[0] && keys.auth[1] == expected->auth[1]);
    return 0;
}
