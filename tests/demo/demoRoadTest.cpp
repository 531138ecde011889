// The newcomer's road as scripts/run-demo.sh runs it: private bus, simulated
// module, the built daemon and the demo client, from the first call to the
// daemon's exit, with every signal the session should bring.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <string>

#include "support/ChildProcess.h"

extern char** environ;

namespace {

// Runs the demo script and gives its output (standard output and error) and
// exit code. The script ends with the test process, however that ends: it
// is told to stop, and stops its rig as it goes.
int runDemo(std::string* output) {
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) return -1;
    m7081test::ChildPlan plan;
    plan.argv = {M7081_SOURCE_DIR "/scripts/run-demo.sh", M7081_BUILD_DIR};
    for (char** e = environ; *e != nullptr; ++e) plan.env.emplace_back(*e);
    plan.env.emplace_back("M7081_DEMO_SIMULATED=1");
    plan.descriptors = {{out[1], 1}, {out[1], 2}};
    plan.deathSignal = SIGTERM;
    const pid_t pid = m7081test::StartChild(plan);
    close(out[1]);
    std::array<char, 4096> buffer{};
    ssize_t got = 0;
    while (pid > 0 && (got = read(out[0], buffer.data(), buffer.size())) > 0) {
        output->append(buffer.data(), static_cast<size_t>(got));
    }
    close(out[0]);
    if (pid <= 0) return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

TEST(demoRoad, WholeSessionOnTheSimulatedModule) {
    if (geteuid() != 0) GTEST_SKIP() << "the demo runs the daemon in a mount namespace and needs root";
    std::string output;
    const int rc = runDemo(&output);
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
