// The rigs write their buses' listen addresses escaped as D-Bus addresses
// are, whatever the path of the socket holds: the test rig and the shell rig
// of the demo and the benchmarks alike.
#include <fcntl.h>
#include <gio/gio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "serviceRig.h"
#include "support/ChildProcess.h"

namespace {

// What private-rig.sh's rig_address_value writes for each value, a line each.
std::vector<std::string> shellRigValues(const std::vector<std::string>& values) {
    int out[2];
    // An empty list stands for failure here; the caller's size check then fails the test.
    if (pipe2(out, O_CLOEXEC) != 0) return {};
    m7081test::ChildPlan plan;
    // With bash -c the first argument after the script becomes $0, here the rig file to source,
    // and the rest become the positional parameters that "for v" walks. The values travel as
    // arguments, so none needs shell quoting.
    plan.argv = {"bash", "-c", ". \"$0\" && for v; do rig_address_value \"$v\"; done", M7081_PRIVATE_RIG};
    plan.argv.insert(plan.argv.end(), values.begin(), values.end());
    plan.env = m7081test::PlainEnvironment();
    plan.descriptors = {{out[1], 1}};
    const pid_t child = m7081test::StartChild(plan);
    // The parent must drop its write end before reading, or the pipe would still have a writer and
    // read would not report the end.
    close(out[1]);
    std::string text;
    char buffer[4096];
    for (ssize_t n = 0; child > 0 && (n = read(out[0], buffer, sizeof buffer)) > 0;) {
        text.append(buffer, static_cast<size_t>(n));
    }
    close(out[0]);
    // The exit status is not looked at: a shell that failed shows up as missing lines.
    if (child > 0) waitpid(child, nullptr, 0);
    std::vector<std::string> lines;
    std::istringstream split(text);
    for (std::string line; std::getline(split, line);) lines.push_back(line);
    return lines;
}

TEST(busAddress, EveryByteOutsideTheAddressSyntaxIsEscaped) {
    // Escapes are per byte in lower-case hex, so a two-byte UTF-8 letter gives two of them
    // (%c3%bc), and the percent sign itself becomes %25.
    const struct {
        std::string path;
        std::string value;
    } rows[] = {
        {"/tmp/m7081-bus-Ab12Cd/system_bus_socket", "/tmp/m7081-bus-Ab12Cd/system_bus_socket"},
        {"/tmp/with a space/system_bus_socket", "/tmp/with%20a%20space/system_bus_socket"},
        {"/tmp/a,b;c=d:e", "/tmp/a%2cb%3bc%3dd%3ae"},
        {"/tmp/100%/x", "/tmp/100%25/x"},
        {"/tmp/<&>'\"", "/tmp/%3c%26%3e%27%22"},
        {"/tmp/back\\slash*star-_.", "/tmp/back\\slash*star-_."},
        {"/tmp/\xc3\xbc" "n\xc3\xaf", "/tmp/%c3%bcn%c3%af"},
        {"/tmp/tab\tnew\nline", "/tmp/tab%09new%0aline"},
    };
    std::vector<std::string> paths;
    for (const auto& row : rows) paths.push_back(row.path);
    const std::vector<std::string> shell = shellRigValues(paths);
    // Guards shell[i] below. The row with a newline matters here too: left raw, it would split
    // into two lines and upset the count.
    ASSERT_EQ(shell.size(), paths.size());
    for (size_t i = 0; i < paths.size(); ++i) {
        SCOPED_TRACE(rows[i].path);
        EXPECT_EQ(e2e::busAddressValue(rows[i].path), rows[i].value);
        EXPECT_EQ(shell[i], rows[i].value) << "private-rig.sh";
        // GLib's own parser confirms that the expected text is a valid address.
        const std::string address = "unix:path=" + rows[i].value;
        EXPECT_TRUE(g_dbus_is_address(address.c_str())) << address;
    }
}

}  // namespace
