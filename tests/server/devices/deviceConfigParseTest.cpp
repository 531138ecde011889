/*
 * Checks that deviceConfig reads JSON text into a deviceSettings, refuses bad text whole, and
 * writes settings back as text it can read again. Cases lay a few changes over one base set of
 * members, compose them into text, parse that and compare the returned code and the fields. The
 * remaining tests feed raw text, overlong lists and texts with too many values, or set the fields
 * directly and look at the composed line. One test swaps the allocation hooks of cJSON, which hold
 * for the whole process, and resets them at its end.
 */
#include <cjson/cJSON.h>
#include <gtest/gtest.h>

#include <atomic>
#include <climits>
#include <cstdlib>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "COSCommon.h"
#include "devices/deviceConfig.h"

namespace {

using Members = std::vector<std::pair<std::string, std::string>>;

// A complete USB configuration; each case changes some of its members.
const Members kBase = {
    {"hw_type", "\"usb\""},
    {"support_pids", "[4660, 22136]"},
    {"usb_support_types", "[30, 31]"},
    {"uart_baudrate", "57600"},
    {"uart_paths", "[\"/dev/ttyS0\"]"},
    {"start_enroll_id", "10"},
    {"max_total_record_count", "50"},
    {"verify_before_enroll", "1"},
    {"record_is_vector", "0"},
    {"sn_binding", "1"},
    {"update_firmware_valid", "1"},
    {"loader_cos_types", "[40, 41]"},
};

// The value is raw JSON text, so a string needs its own quotes: "\"usb\"" and not "usb". The
// pointer is not owned and must stay valid until configWith has returned.
struct Change {
    std::string key;
    const char* value;  // null removes the member
};

// Joins keys and values as they stand, without escaping or checking them, which lets a case put in
// a value of the wrong type or broken JSON. The pairs a/1 and b/2 give {"a": 1, "b": 2}.
std::string compose(const Members& members) {
    std::string text = "{";
    for (size_t i = 0; i < members.size(); ++i) {
        if (i > 0) text += ", ";
        text += "\"" + members[i].first + "\": " + members[i].second;
    }
    return text + "}";
}

// Applies the changes in order to a copy of kBase, so the base stays the same for the next case.
// Keys are compared with their letter case here: "Hw_Type" does not replace "hw_type" but is added
// beside it, which is how the case on two equal keys gets its repeat.
std::string configWith(const std::vector<Change>& changes) {
    Members members = kBase;
    for (const Change& change : changes) {
        auto it = std::find_if(members.begin(), members.end(), [&](const auto& m) { return m.first == change.key; });
        if (change.value == nullptr) {
            // Removing a key that is not in the set changes nothing.
            if (it != members.end()) members.erase(it);
        } else if (it != members.end()) {
            it->second = change.value;
        } else {
            // A new key goes behind the base members, so a repeat in another letter case is the
            // second of the two in the text.
            members.emplace_back(change.key, change.value);
        }
    }
    return compose(members);
}

// The adjacent literals join into one string of 128 hex digits, holding letters in both cases.
const std::string kKeyHex =
    "00112233445566778899aabbccddeeff00112233445566778899AABBCCDDEEFF"
    "0f1e2d3c4b5a69788796a5b4c3d2e1f00f1e2d3c4b5a69788796a5b4c3d2e1f0";

// Ties the members of kBase to their fields. The other cases rest on this one: a change can be
// blamed for a refusal only if the unchanged base parses.
TEST(deviceConfigParse, FullUsbConfiguration) {
    deviceSettings s;
    ASSERT_EQ(deviceConfig::parseSettings(configWith({}).c_str(), &s), OK);
    EXPECT_EQ(s.hwType, DEV_CONFIG_HW_USB);
    EXPECT_EQ(s.cosPids, (std::vector<int32_t>{4660, 22136}));
    EXPECT_EQ(s.cosTypes, (std::vector<uint32_t>{30, 31}));
    EXPECT_EQ(s.uartBaudrate, 57600u);
    EXPECT_EQ(s.uartPaths, (std::vector<std::string>{"/dev/ttyS0"}));
    // The flag is separate from the number, so an id of 0 can be told from an id that was not
    // given.
    EXPECT_TRUE(s.validStartEnrollId);
    EXPECT_EQ(s.startEnrollId, 10u);
    EXPECT_TRUE(s.validMaxTotalRecordCount);
    EXPECT_EQ(s.maxTotalRecordCount, 50u);
    EXPECT_TRUE(s.verifyBeforeEnroll);
    EXPECT_FALSE(s.recordIsVector);
    EXPECT_TRUE(s.snBinding);
    EXPECT_TRUE(s.updateFirmwareValid);
    EXPECT_EQ(s.loaderTypes, (std::vector<uint32_t>{40, 41}));
}

// CaseTable calls check only where expected is OK, because a refused text gives no settings to
// look at.
struct ParseCase {
    const char* name;
    std::vector<Change> changes;
    uint32_t expected;
    std::function<void(const deviceSettings&)> check;
};

// Stands in where the returned code is the whole test. It has to be callable, since the case on
// unknown members expects OK and therefore runs its check; an empty std::function would throw
// there.
void noCheck(const deviceSettings&) {}

// The names and values are string literals, so the pointers in the returned cases stay valid after
// the call.
std::vector<ParseCase> parseCases() {
    return {
        // Hardware types and the COS types they accept.
        {"serial moc takes its fixed type", {{"hw_type", "\"uart_moc\""}}, OK,
         [](const deviceSettings& s) {
             EXPECT_EQ(s.hwType, DEV_CONFIG_HW_UART_MOC);
             // The text still holds the base list [30, 31] under usb_support_types; the result
             // {20} shows that the list is not used for this type.
             EXPECT_EQ(s.cosTypes, std::vector<uint32_t>{20});
         }},
        {"serial moh needs no usb types", {{"hw_type", "\"uart_moh\""}, {"usb_support_types", nullptr}}, OK,
         [](const deviceSettings& s) { EXPECT_EQ(s.cosTypes, std::vector<uint32_t>{52}); }},
        {"serial mos ignores even a bad usb list", {{"hw_type", "\"uart_mos\""}, {"usb_support_types", "7"}}, OK,
         [](const deviceSettings& s) { EXPECT_EQ(s.cosTypes, std::vector<uint32_t>{91}); }},
        {"capital hw type value falls back to usb", {{"hw_type", "\"UART_MOC\""}}, OK,
         [](const deviceSettings& s) {
             // Letter case matters in the value though not in the key: "UART_MOC" is treated like
             // an unknown text, and the usb list of the base then applies.
             EXPECT_EQ(s.hwType, DEV_CONFIG_HW_USB);
             EXPECT_EQ(s.cosTypes, (std::vector<uint32_t>{30, 31}));
         }},
        {"fallback to usb then needs usb types", {{"hw_type", "\"UART_MOC\""}, {"usb_support_types", nullptr}},
         IN_DATA_INVALID, noCheck},
        {"unknown hw type text is usb", {{"hw_type", "\"bluetooth\""}}, OK,
         [](const deviceSettings& s) { EXPECT_EQ(s.hwType, DEV_CONFIG_HW_USB); }},
        // Keys: letter case, repeats, strangers.
        {"capital key is found", {{"hw_type", nullptr}, {"HW_TYPE", "\"uart_moh\""}}, OK,
         [](const deviceSettings& s) { EXPECT_EQ(s.hwType, DEV_CONFIG_HW_UART_MOH); }},
        {"first of two equal keys counts", {{"Hw_Type", "\"uart_moc\""}}, OK,
         [](const deviceSettings& s) { EXPECT_EQ(s.hwType, DEV_CONFIG_HW_USB); }},
        {"unknown members are ignored", {{"colour", "\"blue\""}, {"nested", "{\"a\": [1]}"}}, OK, noCheck},
        // Required keys.
        {"hw_type missing", {{"hw_type", nullptr}}, IN_DATA_INVALID, noCheck},
        {"support_pids missing", {{"support_pids", nullptr}}, IN_DATA_INVALID, noCheck},
        {"usb_support_types missing for usb", {{"usb_support_types", nullptr}}, IN_DATA_INVALID, noCheck},
        {"uart_baudrate missing", {{"uart_baudrate", nullptr}}, IN_DATA_INVALID, noCheck},
        {"uart_paths missing even for usb", {{"uart_paths", nullptr}}, IN_DATA_INVALID, noCheck},
        {"sn_binding missing", {{"sn_binding", nullptr}}, IN_DATA_INVALID, noCheck},
        // Optional keys and their defaults.
        {"optional keys absent",
         {{"start_enroll_id", nullptr},
          {"max_total_record_count", nullptr},
          {"verify_before_enroll", nullptr},
          {"record_is_vector", nullptr},
          {"update_firmware_valid", nullptr},
          {"loader_cos_types", nullptr}},
         OK,
         [](const deviceSettings& s) {
             // For the two numbers only the flags are checked, since the number says nothing while
             // its flag is false.
             EXPECT_FALSE(s.validStartEnrollId);
             EXPECT_FALSE(s.validMaxTotalRecordCount);
             EXPECT_FALSE(s.verifyBeforeEnroll);
             EXPECT_FALSE(s.recordIsVector);
             EXPECT_FALSE(s.updateFirmwareValid);
             EXPECT_TRUE(s.loaderTypes.empty());
         }},
        {"empty path list is valid", {{"uart_paths", "[]"}}, OK,
         [](const deviceSettings& s) { EXPECT_TRUE(s.uartPaths.empty()); }},
        {"two paths kept in order", {{"uart_paths", "[\"/dev/ttyUSB1\", \"/dev/ttyUSB0\"]"}}, OK,
         [](const deviceSettings& s) {
             // The paths stand in the text in descending order, so a parser that sorted them would
             // fail here.
             EXPECT_EQ(s.uartPaths, (std::vector<std::string>{"/dev/ttyUSB1", "/dev/ttyUSB0"}));
         }},
        {"empty lists", {{"support_pids", "[]"}, {"usb_support_types", "[]"}, {"loader_cos_types", "[]"}}, OK,
         [](const deviceSettings& s) {
             EXPECT_TRUE(s.cosPids.empty());
             EXPECT_TRUE(s.cosTypes.empty());
             EXPECT_TRUE(s.loaderTypes.empty());
         }},
        // Wrong types.
        {"sn_binding as true", {{"sn_binding", "true"}}, IN_DATA_INVALID, noCheck},
        {"hw_type as number", {{"hw_type", "1"}}, IN_DATA_INVALID, noCheck},
        {"support_pids as number", {{"support_pids", "4660"}}, IN_DATA_INVALID, noCheck},
        {"support_pids element quoted", {{"support_pids", "[4660, \"22136\"]"}}, IN_DATA_INVALID, noCheck},
        {"usb types element null", {{"usb_support_types", "[30, null]"}}, IN_DATA_INVALID, noCheck},
        {"baudrate quoted", {{"uart_baudrate", "\"57600\""}}, IN_DATA_INVALID, noCheck},
        {"paths as string", {{"uart_paths", "\"/dev/ttyS0\""}}, IN_DATA_INVALID, noCheck},
        {"path element number", {{"uart_paths", "[\"/dev/ttyS0\", 3]"}}, IN_DATA_INVALID, noCheck},
        {"start id null", {{"start_enroll_id", "null"}}, IN_DATA_INVALID, noCheck},
        {"record count as array", {{"max_total_record_count", "[50]"}}, IN_DATA_INVALID, noCheck},
        {"verify flag false", {{"verify_before_enroll", "false"}}, IN_DATA_INVALID, noCheck},
        {"vector flag quoted", {{"record_is_vector", "\"1\""}}, IN_DATA_INVALID, noCheck},
        {"firmware flag object", {{"update_firmware_valid", "{}"}}, IN_DATA_INVALID, noCheck},
        {"loader types as number", {{"loader_cos_types", "40"}}, IN_DATA_INVALID, noCheck},
        {"loader type element string", {{"loader_cos_types", "[40, \"41\"]"}}, IN_DATA_INVALID, noCheck},
        // Numbers: integer view, clamping, low byte of the flags.
        {"fraction dropped", {{"uart_baudrate", "57600.9"}}, OK,
         [](const deviceSettings& s) { EXPECT_EQ(s.uartBaudrate, 57600u); }},
        {"large values clamp to int32",
         {{"uart_baudrate", "1e20"}, {"support_pids", "[-5e12, 3000000000]"}, {"start_enroll_id", "4294967296"}},
         OK,
         [](const deviceSettings& s) {
             // 1e20 becomes 2147483647, the top of int32, although the field is unsigned and could
             // hold more.
             EXPECT_EQ(s.uartBaudrate, static_cast<uint32_t>(INT32_MAX));
             // -5e12 lies below the int32 range and 3000000000 above it, so one list tries both
             // ends.
             EXPECT_EQ(s.cosPids, (std::vector<int32_t>{INT32_MIN, INT32_MAX}));
             // 4294967296 is 2 to the power of 32. Cutting it to 32 bits would give 0, which is a
             // valid id, so the result tells clamping from wrapping.
             EXPECT_EQ(s.startEnrollId, static_cast<uint64_t>(INT32_MAX));
         }},
        {"flag 256 is off", {{"verify_before_enroll", "256"}}, OK,
         [](const deviceSettings& s) { EXPECT_FALSE(s.verifyBeforeEnroll); }},
        {"flag 257 is on", {{"verify_before_enroll", "257"}, {"record_is_vector", "1"}}, OK,
         [](const deviceSettings& s) {
             // Only the low byte decides: 257 is 0x101 with low byte 1, while 256 in the case
             // above is 0x100 with low byte 0 and so counts as off.
             EXPECT_TRUE(s.verifyBeforeEnroll);
             EXPECT_TRUE(s.recordIsVector);
         }},
        {"zero start id is valid", {{"start_enroll_id", "0"}}, OK,
         [](const deviceSettings& s) {
             // Zero is accepted as a given id, and the refusal begins at -1, as the next case
             // shows.
             EXPECT_TRUE(s.validStartEnrollId);
             EXPECT_EQ(s.startEnrollId, 0u);
         }},
        {"negative start id refused", {{"start_enroll_id", "-1"}}, IN_DATA_INVALID, noCheck},
        {"negative record count refused", {{"max_total_record_count", "-3"}}, IN_DATA_INVALID, noCheck},
    };
}

TEST(deviceConfigParse, CaseTable) {
    for (const ParseCase& c : parseCases()) {
        SCOPED_TRACE(c.name);
        std::string text = configWith(c.changes);
        deviceSettings s;
        // A wrong code ends the whole table, so later cases do not run; the trace names the case
        // and the message shows its text.
        ASSERT_EQ(deviceConfig::parseSettings(text.c_str(), &s), c.expected) << text;
        if (c.expected == OK) c.check(s);
    }
}

// The module key of earlier versions is no member of the configuration: in
// any form it is ignored, and a composed configuration does not name it.
TEST(deviceConfigParse, OldModuleKeyIgnoredInAnyForm) {
    // The settings of the base without the extra key, against which each result below is compared
    // as a whole.
    deviceSettings without;
    ASSERT_EQ(deviceConfig::parseSettings(configWith({}).c_str(), &without), OK);
    // In the third form a "g" takes the place of the first digit, so the length stays 128 and only
    // the character differs from the first form.
    const std::string forms[] = {
        "\"" + kKeyHex + "\"",                     // 128 digits, as earlier versions read it
        "\"" + kKeyHex.substr(1) + "\"",           // 127 digits
        "\"g" + kKeyHex.substr(1) + "\"",          // not a digit
        "\"00112233\"", "12", "null", "true", "[]", "{\"x\": 1}",
    };
    // Keys are found in any letter case, so both spellings have to be without effect.
    for (const char* key : {"module_verify_key", "MODULE_Verify_Key"}) {
        for (const std::string& form : forms) {
            SCOPED_TRACE(std::string(key) + ": " + form);
            deviceSettings s;
            ASSERT_EQ(deviceConfig::parseSettings(configWith({{key, form.c_str()}}).c_str(), &s), OK);
            EXPECT_EQ(s, without);
            EXPECT_EQ(deviceConfig::composeSettings(s).find("module_verify_key"), std::string::npos);
        }
    }
}

// Covers text that is no JSON, JSON that breaks off or has a trailing comma, JSON whose top level
// is not an object, and the object {}, which is well formed but lacks the required keys.
TEST(deviceConfigParse, TextThatIsNotAConfiguration) {
    const char* texts[] = {
        "", "{", "not json", "{\"hw_type\": \"usb\",}", "[1, 2]", "\"usb\"", "null", "{}",
        "{\"hw_type\": \"usb\", \"support_pids\": [1, ",
    };
    for (const char* text : texts) {
        SCOPED_TRACE(text);
        deviceSettings s;
        // A mark that would be lost if the parser wrote into the caller's settings before it had
        // accepted the whole text.
        s.uartBaudrate = 1234;
        EXPECT_EQ(deviceConfig::parseSettings(text, &s), IN_DATA_INVALID);
        EXPECT_EQ(s.uartBaudrate, 1234u) << "a failed parse stores nothing";
    }
    deviceSettings s;
    // Null pointers get a code of their own. With "{}" and no settings the result is ARGUMENTBAD
    // and not IN_DATA_INVALID, so the pointer counts before the content of the text.
    EXPECT_EQ(deviceConfig::parseSettings(nullptr, &s), ARGUMENTBAD);
    EXPECT_EQ(deviceConfig::parseSettings("{}", nullptr), ARGUMENTBAD);
}

// A list with exactly kMaxConfigListEntries entries is read in full. One entry more refuses the
// whole configuration instead of cutting the list short.
TEST(deviceConfigParse, ListsAreReadUpToTheirLimit) {
    // The values run from 30 to 37 and start again: a count of 3 gives [30, 31, 32], and the ninth
    // entry is 30 once more.
    auto numbers = [](size_t count) {
        std::string list = "[";
        for (size_t i = 0; i < count; ++i) list += (i > 0 ? ", " : "") + std::to_string(30 + i % 8);
        return list + "]";
    };
    // The first entry brings only its opening quote and later ones a comma as well: a count of 2
    // gives ["/dev/ttyS0", "/dev/ttyS1"].
    auto paths = [](size_t count) {
        std::string list = "[";
        for (size_t i = 0; i < count; ++i) list += (i > 0 ? ", \"/dev/ttyS" : "\"/dev/ttyS") + std::to_string(i) + "\"";
        return list + "]";
    };
    // The strings flag picks the list builder, because uart_paths takes only strings and the other
    // lists only numbers; the wrong kind would be refused for its type and say nothing about the
    // limit.
    const struct {
        const char* key;
        bool strings;
        std::function<size_t(const deviceSettings&)> size;
    } rows[] = {
        {"support_pids", false, [](const deviceSettings& s) { return s.cosPids.size(); }},
        {"usb_support_types", false, [](const deviceSettings& s) { return s.cosTypes.size(); }},
        {"uart_paths", true, [](const deviceSettings& s) { return s.uartPaths.size(); }},
        {"loader_cos_types", false, [](const deviceSettings& s) { return s.loaderTypes.size(); }},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.key);
        const std::string full = row.strings ? paths(kMaxConfigListEntries) : numbers(kMaxConfigListEntries);
        deviceSettings s;
        ASSERT_EQ(deviceConfig::parseSettings(configWith({{row.key, full.c_str()}}).c_str(), &s), OK);
        EXPECT_EQ(row.size(s), kMaxConfigListEntries);
        const std::string over = row.strings ? paths(kMaxConfigListEntries + 1) : numbers(kMaxConfigListEntries + 1);
        // Starts with default values and is compared with a fresh object, which shows that no
        // field was stored before the long list was refused.
        deviceSettings untouched;
        EXPECT_EQ(deviceConfig::parseSettings(configWith({{row.key, over.c_str()}}).c_str(), &untouched),
                  IN_DATA_INVALID);
        EXPECT_EQ(untouched, deviceSettings{});
    }
}

// Allocations of the JSON parser, counted through its hooks.
std::atomic<size_t> g_jsonAllocations{0};
// Counts the call and passes it on to std::malloc, so its memory can be released by the plain
// std::free given as the other hook.
void* countedMalloc(size_t size) {
    ++g_jsonAllocations;
    return std::malloc(size);
}

TEST(deviceConfigParse, TextOfTooManyValuesIsRefusedBeforeItIsParsed) {
    // Far more values than any configuration, in a text well under the file
    // limit: in the list of a known key, in an unknown member, nested.
    std::string longList = "[1";
    // Gives 200001 values in 400003 characters.
    for (size_t i = 0; i < 200000; ++i) longList += ",1";
    longList += "]";
    std::string nested;
    // The brackets are never closed, so this text would be refused as broken JSON too. Only the
    // allocation count shows that it was turned down before cJSON saw it.
    for (size_t i = 0; i < 5000; ++i) nested += "[";
    const std::string texts[] = {
        configWith({{"support_pids", longList.c_str()}}),
        configWith({{"colour", longList.c_str()}}),
        configWith({{"colour", nested.c_str()}}),
    };
    // With a malloc of its own set, cJSON does without realloc, so its allocations all pass
    // through the counter.
    cJSON_Hooks hooks = {countedMalloc, std::free};
    cJSON_InitHooks(&hooks);
    for (const std::string& text : texts) {
        // Rules out the size limit as the reason for the refusal, which leaves the number of
        // values.
        ASSERT_LT(text.size(), kMaxConfigFileBytes);
        g_jsonAllocations = 0;
        deviceSettings s;
        EXPECT_EQ(deviceConfig::parseSettings(text.c_str(), &s), IN_DATA_INVALID);
        EXPECT_EQ(g_jsonAllocations.load(), 0u) << "no tree is built for a text that is refused";
    }
    // Commas, brackets and braces inside strings are no values.
    const std::string quoted = "\"" + std::string(kMaxConfigValues, ',') + "[{\\\"" + "\"";
    g_jsonAllocations = 0;
    deviceSettings s;
    EXPECT_EQ(deviceConfig::parseSettings(configWith({{"colour", quoted.c_str()}}).c_str(), &s), OK);
    // The counterpart to the zeros above: it proves that the hooks are in place and that an
    // accepted text does reach cJSON.
    EXPECT_GT(g_jsonAllocations.load(), 0u);
    // Null puts the standard malloc and free back, so later tests run without the counter.
    cJSON_InitHooks(nullptr);
}

TEST(deviceConfigParse, HardwareTypeTexts) {
    const struct {
        uint32_t value;
        const char* text;
    } rows[] = {{1, "usb"}, {2, "uart_moc"}, {3, "uart_moh"}, {4, "uart_mos"}, {0, "invalid"}, {5, "invalid"}};
    for (const auto& row : rows) {
        EXPECT_STREQ(deviceConfig::getHwTypeString(row.value), row.text);
        // "invalid" reads back as 0, so the row with 5 does not return to its own number, while 1
        // to 4 do.
        EXPECT_EQ(deviceConfig::getHwTypeFromString(row.text), row.value > 4 ? 0u : row.value);
    }
    // An unknown text gives DEV_CONFIG_HW_NONE here, whereas parseSettings ends up with usb for
    // one; the fallback is no part of this lookup.
    EXPECT_EQ(deviceConfig::getHwTypeFromString("USB"), DEV_CONFIG_HW_NONE);
    EXPECT_EQ(deviceConfig::getHwTypeFromString(nullptr), DEV_CONFIG_HW_NONE);
}

TEST(deviceConfigCompose, ReadsBackTheSameSettings) {
    deviceSettings usb;
    ASSERT_EQ(deviceConfig::parseSettings(configWith({}).c_str(), &usb), OK);

    // The second sample takes the other branches: a serial type, optional keys left out, an
    // ignored key, and a path with characters that need escaping.
    deviceSettings serial;
    ASSERT_EQ(deviceConfig::parseSettings(
                  configWith({{"hw_type", "\"uart_moh\""},
                              {"start_enroll_id", nullptr},
                              {"loader_cos_types", nullptr},
                              {"uart_paths", "[\"/dev/tty\\\"q\\\\uote\\n\", \"/dev/ttyUSB0\"]"},
                              {"module_verify_key", ("\"" + kKeyHex + "\"").c_str()}})
                      .c_str(),
                  &serial),
              OK);
    ASSERT_EQ(serial.uartPaths[0], "/dev/tty\"q\\uote\n");

    for (const deviceSettings* original : {&usb, &serial}) {
        std::string text = deviceConfig::composeSettings(*original);
        SCOPED_TRACE(text);
        deviceSettings again;
        ASSERT_EQ(deviceConfig::parseSettings(text.c_str(), &again), OK);
        EXPECT_EQ(again, *original);
    }
}

// Compares the exact text, so spacing and key order count as well. The flags are written as 0 or 1
// even when off, and an empty list as [].
TEST(deviceConfigCompose, OneLineInKeyOrder) {
    deviceSettings s;
    s.hwType = DEV_CONFIG_HW_USB;
    s.cosPids = {1, 2};
    s.cosTypes = {30};
    s.uartBaudrate = 9600;
    s.uartPaths = {"/dev/ttyS1"};
    // The start id has no such flag set here, and its key is missing from the expected text.
    s.validMaxTotalRecordCount = true;
    s.maxTotalRecordCount = 100;
    s.snBinding = true;
    EXPECT_EQ(deviceConfig::composeSettings(s),
              "{\"hw_type\": \"usb\", \"support_pids\": [1, 2], \"usb_support_types\": [30], "
              "\"uart_baudrate\": 9600, \"uart_paths\": [\"/dev/ttyS1\"], \"max_total_record_count\": 100, "
              "\"verify_before_enroll\": 0, \"record_is_vector\": 0, \"sn_binding\": 1, "
              "\"update_firmware_valid\": 0, \"loader_cos_types\": []}");
}

}  // namespace
