// Counting serial modules: ports on emulated ttys, found by the daemon in
// the tty class of sysfs; only configured paths count, compared exactly.
#include <cstdlib>
#include <string>
#include <vector>

#include "rigTest.h"
#include "sim/tty/TtyTestbed.h"

namespace e2e {
namespace {

class serialCountTest : public rigTest {
protected:
    // Both ports exist before any test starts the daemon, so each test here begins with ttyUSB0
    // and ttyUSB1 present, and its configuration alone decides the count.
    void SetUp() override {
        rigTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        m_testbed = std::make_unique<simtty::TtyTestbed>();
        ASSERT_TRUE(simtty::TtyTestbed::inMockEnvironment());
        ASSERT_NE(m_testbed->addUsbSerialPort("ttyUSB0"), nullptr);
        ASSERT_NE(m_testbed->addUsbSerialPort("ttyUSB1"), nullptr);
    }
    // As the rig holds the daemon, it is dropped before the testbed that provides the ports.
    void TearDown() override {
        rigTest::TearDown();
        m_testbed.reset();
    }
    void startWith(const std::string& config) { start(config.c_str(), preloadWrapper()); }

    std::unique_ptr<simtty::TtyTestbed> m_testbed;
};

// hwType is put between quotes, while paths is pasted in as raw JSON and must bring its own
// brackets and quotes.
std::string serialConfig(const char* hwType, const char* paths) {
    return std::string(R"({"hw_type": ")") + hwType +
           R"(", "support_pids": [], "uart_baudrate": 57600, "uart_paths": )" + paths + R"(, "sn_binding": 0})";
}

// One row of the table: name becomes part of the test's name, and count is text because
// deviceCount() answers with a string.
struct pathCase {
    const char* name;
    const char* hwType;
    const char* paths;
    const char* count;
};

// Both ports are present for every row, so a "0" means that no configured path equals a port's
// path character for character: a trailing slash, another letter case or a missing /dev/ is enough
// to lose the match.
const pathCase kPathCases[] = {
    {"OneConfiguredPort", "uart_moc", R"(["/dev/ttyUSB1"])", "1"},
    {"BothPortsInOrder", "uart_moc", R"(["/dev/ttyUSB1", "/dev/ttyUSB0"])", "2"},
    {"NoPathConfigured", "uart_moc", "[]", "0"},
    {"TrailingSlashDoesNotMatch", "uart_moc", R"(["/dev/ttyUSB1/"])", "0"},
    {"LetterCaseCounts", "uart_moc", R"(["/dev/TTYUSB1"])", "0"},
    {"NameWithoutFolderDoesNotMatch", "uart_moc", R"(["ttyUSB1"])", "0"},
    {"AbsentPort", "uart_moc", R"(["/dev/ttyUSB7"])", "0"},
    {"MatchOnHostKind", "uart_moh", R"(["/dev/ttyUSB0"])", "1"},
    {"ImageKind", "uart_mos", R"(["/dev/ttyUSB0"])", "1"},
};

// serialCountTest already derives from ::testing::Test, so only the parameter interface is added;
// TestWithParam would bring in a second Test base.
class serialPathTest : public serialCountTest, public ::testing::WithParamInterface<pathCase> {};

TEST_P(serialPathTest, CountsConfiguredPortsOnly) {
    startWith(serialConfig(GetParam().hwType, GetParam().paths));
    EXPECT_EQ(deviceCount(), GetParam().count);
}

// GoogleTest finds this overload through the row's namespace and shows the name in its output
// instead of the struct's raw bytes.
void PrintTo(const pathCase& row, std::ostream* out) { *out << row.name; }

// GoogleTest needs these names to be unique and free of spaces and punctuation, which binds the
// name of any row added to the table.
INSTANTIATE_TEST_SUITE_P(uartPaths, serialPathTest, ::testing::ValuesIn(kPathCases),
                         [](const ::testing::TestParamInfo<pathCase>& row) { return row.param.name; });

// Only ttyUSB0 is listed in uart_paths, yet both ports count under "usb" with type 20 accepted.
TEST_F(serialCountTest, UsbKindCountsNoSerialPort) {
    startWith(R"({"hw_type": "usb", "support_pids": [], "usb_support_types": [20], "uart_baudrate": 57600,
                  "uart_paths": ["/dev/ttyUSB0"], "sn_binding": 0})");
    // A USB configuration compares no names: the ports count by COS type alone.
    EXPECT_EQ(deviceCount(), "2");
}

}  // namespace
}  // namespace e2e
