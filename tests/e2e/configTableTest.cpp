// The configuration file's rules as a client of the bus sees them; the answer
// of getDeviceCount tells whether the file was taken ("0": no module
// attached) or refused. A refused file is read again at the next request, so
// the refused cases share one daemon; each accepted case needs a fresh one,
// since an accepted file is kept.
#include <string>
#include <vector>

#include "rigTest.h"

namespace e2e {
namespace {

// Checks the daemon's reading of its configuration by the reply to a device count request, which
// each table row states in advance. The table is split by that reply: a row answering "0" becomes
// a test case of its own with its own daemon, and the other rows are written one after another
// under one running daemon. The last test builds its texts by count instead, to find the edge
// between a list that is refused and one that is taken.
struct configCase {
    const char* name;
    const char* text;
    // Compared as a whole string, and "0" also sorts the row into the accepted cases; any other
    // text puts it among the refused ones.
    const char* answer;
};

// Keys every USB configuration below shares, after hw_type.
#define USB_REST \
    R"("support_pids": [1], "usb_support_types": [202], "uart_baudrate": 57600, "uart_paths": [], "sn_binding": 0)"

// Some rows only speak in pairs: "UART_MOC" is refused without USB types and taken with them, so
// the value's case matters, while KeysInCapitals shows that a key's case does not.
const configCase kCases[] = {
    {"Minimal", "{\"hw_type\": \"usb\", " USB_REST "}", "0"},
    {"NotJson", "{\"hw_type\": \"usb\",", "IN_DATA_INVALID"},
    {"EmptyObject", "{}", "IN_DATA_INVALID"},
    {"SnBindingBoolean",
     R"({"hw_type": "usb", "support_pids": [], "usb_support_types": [202], "uart_baudrate": 57600,
         "uart_paths": [], "sn_binding": true})",
     "IN_DATA_INVALID"},
    {"SnBindingMissing",
     R"({"hw_type": "usb", "support_pids": [], "usb_support_types": [202], "uart_baudrate": 57600,
         "uart_paths": []})",
     "IN_DATA_INVALID"},
    {"BaudrateWithFraction",
     R"({"hw_type": "usb", "support_pids": [], "usb_support_types": [202], "uart_baudrate": 57600.9,
         "uart_paths": [], "sn_binding": 1})",
     "0"},
    {"BaudrateQuoted",
     R"({"hw_type": "usb", "support_pids": [], "usb_support_types": [202], "uart_baudrate": "57600",
         "uart_paths": [], "sn_binding": 1})",
     "IN_DATA_INVALID"},
    {"FlagLowByteOnly", "{\"hw_type\": \"usb\", " USB_REST ", \"verify_before_enroll\": 256}", "0"},
    {"FlagNull", "{\"hw_type\": \"usb\", " USB_REST ", \"record_is_vector\": null}", "IN_DATA_INVALID"},
    {"ValuesClampedToInt32",
     R"({"hw_type": "usb", "support_pids": [4294967296], "usb_support_types": [-9999999999],
         "uart_baudrate": 1e12, "uart_paths": [], "sn_binding": 0, "start_enroll_id": 1e30})",
     "0"},
    {"PidQuoted",
     R"({"hw_type": "usb", "support_pids": ["1"], "usb_support_types": [202], "uart_baudrate": 57600,
         "uart_paths": [], "sn_binding": 0})",
     "IN_DATA_INVALID"},
    {"KeysInCapitals",
     R"({"HW_TYPE": "usb", "Support_Pids": [], "USB_SUPPORT_TYPES": [202], "Uart_Baudrate": 57600,
         "UART_PATHS": [], "SN_BINDING": 0})",
     "0"},
    {"HwTypeInCapitalsIsUsbAndNeedsTypes",
     R"({"hw_type": "UART_MOC", "support_pids": [], "uart_baudrate": 57600, "uart_paths": ["/dev/ttyS9"],
         "sn_binding": 0})",
     "IN_DATA_INVALID"},
    {"HwTypeInCapitalsWithTypes",
     R"({"hw_type": "UART_MOC", "support_pids": [], "usb_support_types": [202], "uart_baudrate": 57600,
         "uart_paths": [], "sn_binding": 0})",
     "0"},
    {"UnknownHwTypeIsUsb", "{\"hw_type\": \"bluetooth\", " USB_REST "}", "0"},
    {"HwTypeNotText", "{\"hw_type\": 1, " USB_REST "}", "IN_DATA_INVALID"},
    {"SerialKindNeedsNoUsbTypes",
     R"({"hw_type": "uart_moh", "support_pids": [], "uart_baudrate": 115200, "uart_paths": ["/dev/ttyS9"],
         "sn_binding": 0})",
     "0"},
    {"SerialKindWithUsbTypesOfWrongType",
     R"({"hw_type": "uart_moc", "support_pids": [], "usb_support_types": "ignored", "uart_baudrate": 57600,
         "uart_paths": ["/dev/ttyS9", "/dev/ttyUSB7"], "sn_binding": 0})",
     "0"},
    {"UsbWithoutPaths",
     R"({"hw_type": "usb", "support_pids": [], "usb_support_types": [202], "uart_baudrate": 57600,
         "sn_binding": 0})",
     "IN_DATA_INVALID"},
    {"PathNotText",
     R"({"hw_type": "uart_mos", "support_pids": [], "uart_baudrate": 57600, "uart_paths": [7], "sn_binding": 0})",
     "IN_DATA_INVALID"},
    {"LoaderTypesNotArray", "{\"hw_type\": \"usb\", " USB_REST ", \"loader_cos_types\": 204}", "IN_DATA_INVALID"},
    {"FirstOfTwoKeysCounts", "{\"hw_type\": \"usb\", \"hw_type\": 7, " USB_REST "}", "0"},
    // The module key of earlier versions is no member: ignored in any form.
    {"ModuleKeyShort", "{\"hw_type\": \"usb\", " USB_REST ", \"module_verify_key\": \"0011\"}", "0"},
    {"ModuleKeyNotHex",
     "{\"hw_type\": \"usb\", " USB_REST
     ", \"module_verify_key\": \"zz00000000000000000000000000000000000000000000000000000000000000"
     "00000000000000000000000000000000000000000000000000000000000000\"}",
     "0"},
};

// gtest finds this function through the row's namespace, so it must stay beside the type. Without
// it a failing case would be printed as the bytes of three pointers.
void PrintTo(const configCase& row, std::ostream* out) { *out << row.name; }

std::vector<configCase> casesAnswering(bool accepted) {
    std::vector<configCase> cases;
    for (const configCase& row : kCases) {
        // The inner comparison tells whether the row is an accepted one; for "IN_DATA_INVALID" it
        // is false, so the row is kept when accepted is false. The std::string makes it compare
        // characters, not addresses.
        if ((std::string(row.answer) == "0") == accepted) cases.push_back(row);
    }
    return cases;
}

class configAcceptedTest : public rigTest, public ::testing::WithParamInterface<configCase> {};

TEST_P(configAcceptedTest, FileIsTaken) {
    start(GetParam().text);
    EXPECT_EQ(deviceCount(), GetParam().answer);
}

// The row's name replaces gtest's running number, as in FileIsTaken/Minimal. Names of accepted
// rows must therefore be unique and hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(configFile, configAcceptedTest, ::testing::ValuesIn(casesAnswering(true)),
                         [](const ::testing::TestParamInfo<configCase>& row) { return row.param.name; });

using configRefusedTest = rigTest;

TEST_F(configRefusedTest, EachFileIsRefusedWhileTheDaemonRuns) {
    start(nullptr);
    for (const configCase& row : casesAnswering(false)) {
        // The file has to be in place before the request that reads it. If a row were taken by
        // mistake, that file would be kept and the rows after it would fail as well.
        m_rig->writeConfig(row.text);
        EXPECT_EQ(deviceCount(), row.answer) << row.name;
    }
}

// The enumeration matches against at most 256 COS types: a longer list is
// refused when the file is read, so that the fixed file is read again.
TEST_F(configRefusedTest, MoreCOSTypesThanTheEnumerationHoldsIsRefusedUntilFixed) {
    // Builds a valid USB configuration with the given number of distinct types: 2 gives "1000,
    // 1001", and 257 gives 1000 to 1256. Only the length differs between the texts, so only the
    // length can decide the answer.
    auto withTypes = [](size_t count) {
        std::string types;
        for (size_t i = 0; i < count; ++i) types += (i == 0 ? "" : ", ") + std::to_string(1000 + i);
        return R"({"hw_type": "usb", "support_pids": [], "usb_support_types": [)" + types +
               R"(], "uart_baudrate": 57600, "uart_paths": [], "sn_binding": 0})";
    };
    start(withTypes(257).c_str());
    EXPECT_EQ(deviceCount(), "IN_DATA_INVALID");
    // Asked twice without a change, to show that the first refusal did not leave the file counted
    // as taken.
    EXPECT_EQ(deviceCount(), "IN_DATA_INVALID");
    m_rig->writeConfig(withTypes(256).c_str());
    EXPECT_EQ(deviceCount(), "0");
}

}  // namespace
}  // namespace e2e
