// The newcomer's road as scripts/run-demo.sh runs it: private bus, simulated
// module, the built daemon and the demo client, from the first call to the
// daemon's exit, with every signal the session should bring.
#include <gtest/gtest.h>

#include <unistd.h>

#include <array>
#include <cstdio>
#include <string>

namespace {

// Runs a shell command and gives its standard output and exit code.
int runScript(const std::string& command, std::string* output) {
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return -1;
    std::array<char, 4096> buffer{};
    size_t got = 0;
    while ((got = fread(buffer.data(), 1, buffer.size(), pipe)) > 0) output->append(buffer.data(), got);
    const int status = pclose(pipe);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

TEST(demoRoad, WholeSessionOnTheSimulatedModule) {
    if (geteuid() != 0) GTEST_SKIP() << "the demo runs the daemon in a mount namespace and needs root";
    std::string output;
    const int rc = runScript("M7081_DEMO_SIMULATED=1 " M7081_SOURCE_DIR "/scripts/run-demo.sh " M7081_BUILD_DIR
                             " 2>&1",
                             &output);
    EXPECT_EQ(rc, 0) << output;
    // Progress of six accepted presses and the one bad image between them.
    for (const char* line : {"enrollStatusChanged(\"demo-user\", 2, '{\"progress\": 28}')",
                             "enrollStatusChanged(\"demo-user\", 3, '{\"subcode\": 2}')  press rejected: bad image",
                             "enrollStatusChanged(\"demo-user\", 2, '{\"progress\": 100}')",
                             "enrollStatusChanged(\"demo-user\", 0, '')  enrolment done",
                             "verifyStatusChanged(\"demo-user\", 0, '')  finger matched",
                             "listfingers -> ['left-index']", "listfingers -> ['right-thumb']",
                             "listfingers -> []", "the whole road worked", "== m7081d exited with 0",
                             "== simulated module unplugged", "== private bus stopped"}) {
        EXPECT_TRUE(has(output, line)) << "missing: " << line << "\n" << output;
    }
}

}  // namespace
