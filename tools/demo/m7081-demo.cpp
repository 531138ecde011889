// One short session with the fingerprint service over the system bus, as a
// client program drives it: count and open the device, enrol a finger, list,
// verify, rename, list, delete, list, release. Every call, reply and signal
// is printed as it arrives, then a summary; the exit code is 0 only when
// every step gave what the road expects.
//
// With --presses FIFO the finger presses are scripted: each line written to
// the FIFO tells the simulated module what its sensor sees next. Without it
// the person at the module is asked to touch the sensor.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "busRecorder.h"

namespace {

using namespace std::chrono_literals;

struct options {
    std::string user = "demo-user";
    // Empty means a person is at the sensor, which also selects the longer waits in enrol() and
    // verify().
    std::string presses;  // control FIFO of the simulated module
    bool stopService = false;
};

void usage() {
    std::fprintf(stderr, "usage: m7081-demo [--user ID] [--presses FIFO] [--stop-service]\n");
}

bool parse(int argc, char** argv, options* out) {
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // An option that lacks its value fails this test and ends in the last branch, so "--user"
        // as the final argument gives the usage text. The word after the option is taken as it
        // stands, even if it begins with dashes, and a repeated option keeps the last value.
        if ((arg == "--user" || arg == "--presses") && i + 1 < argc) {
            (arg == "--user" ? out->user : out->presses) = argv[++i];
        } else if (arg == "--stop-service") {
            out->stopService = true;
        } else {
            return false;
        }
    }
    return true;
}

// One step of the road and whether it gave what was expected.
struct stepResult {
    std::string step;
    bool ok = false;
    std::string got;
};

// Runs the steps in a fixed order and collects a stepResult for each. A failed step does not stop
// the run, so one early fault, such as a device that does not open, can show up as several failed
// lines in the summary.
class session {
public:
    explicit session(const options& opts) : m_opts(opts) {}

    int run() {
        std::string error;
        if (!m_bus.connect(&error)) {
            std::fprintf(stderr, "m7081-demo: cannot connect to the system bus: %s\n", error.c_str());
            // 2 means the session never began; summary() returns 1 when it ran but a step failed.
            return 2;
        }
        const std::string user = quoted(m_opts.user);

        demo::callReply count = m_bus.call("getDeviceCount", nullptr, "");
        // Stays -1 when the call fails, as the reply then has no value to read. Zero devices is a
        // failed step even though the call itself succeeded.
        gint32 devices = -1;
        if (count.ok) g_variant_get(count.value, "(i)", &devices);
        record("getDeviceCount", count.ok && devices > 0, count.ok ? std::to_string(devices) : count.error);

        expectOk("openDevice", m_bus.call("openDevice", g_variant_new("(i)", 0), "0"));

        // From here each step builds on the one before: the list must show left-index, the rename
        // turns it into right-thumb, and the delete needs that new name to leave the list empty.
        enrol("left-index");
        expectList({"left-index"});
        verify();
        expectOk("renamefingerName",
                 m_bus.call("renamefingerName",
                            g_variant_new("(sss)", m_opts.user.c_str(), "left-index", "right-thumb"),
                            user + ", \"left-index\", \"right-thumb\""));
        expectList({"right-thumb"});
        expectOk("deleteFingerByName",
                 m_bus.call("deleteFingerByName", g_variant_new("(ss)", m_opts.user.c_str(), "right-thumb"),
                            user + ", \"right-thumb\""));
        expectList({});
        expectOk("releaseDevice", m_bus.call("releaseDevice", g_variant_new("(i)", 0), "0"));
        if (m_opts.stopService) expectOk("stopService", m_bus.call("stopService", nullptr, ""));
        // Turns the context once more so that late signals are still printed and enter the
        // summary's counts.
        m_bus.drain(100ms);
        return summary();
    }

private:
    static std::string quoted(const std::string& text) { return "\"" + text + "\""; }

    void record(const std::string& step, bool ok, const std::string& got) { m_steps.push_back({step, ok, got}); }

    void expectOk(const std::string& step, const demo::callReply& reply) {
        record(step, reply.ok, reply.ok ? "ok" : reply.error);
    }

    // Tells the simulated module what its sensor sees next, or asks the
    // person at a real module.
    void sensor(const std::string& script, const std::string& prompt) {
        if (m_opts.presses.empty()) {
            m_bus.note("person", prompt);
            return;
        }
        // With O_NONBLOCK, opening a FIFO that has no reader fails at once instead of blocking the
        // demo. The failure is only noted in the timeline, not recorded as a step.
        const int fd = open(m_opts.presses.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        const std::string line = script + "\n";
        const bool written = fd >= 0 && write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
        if (fd >= 0) close(fd);
        m_bus.note("sensor", written ? script : "could not reach the simulated module: " + m_opts.presses);
    }

    void enrol(const std::string& finger) {
        // The script goes out before the call, so the simulated module has its presses by the time
        // enrolment starts.
        sensor("nofinger; press 1; bad; presses 1 5",
               "touch the sensor with one finger and lift it, again and again, until the enrolment is done");
        // Taken before the call, because call() records signals while it waits for its reply. A
        // mark taken afterwards could lie past the final signal, and waitFor() would then run into
        // its timeout.
        const size_t mark = m_bus.signals().size();
        demo::callReply started = m_bus.call("enroll", g_variant_new("(ss)", m_opts.user.c_str(), finger.c_str()),
                                             quoted(m_opts.user) + ", " + quoted(finger));
        if (!started.ok) {
            record("enroll", false, started.error);
            return;
        }
        // Codes 2 (progress) and 3 (press rejected) are interim; any other code ends the wait, an
        // unknown one included. A person gets 120 s, a script 30 s.
        auto last = m_bus.waitFor(
            "enrollStatusChanged", [](const demo::statusSignal& s) { return s.code != 2 && s.code != 3; },
            m_opts.presses.empty() ? 120s : 30s, mark);
        size_t presses = 0, rejected = 0;
        // Starts at the mark so that earlier signals do not count. Codes 2, 3, 2, 0 give "2
        // accepted presses, 1 rejected".
        for (size_t i = mark; i < m_bus.signals().size(); ++i) {
            const demo::statusSignal& s = m_bus.signals()[i];
            if (s.name != "enrollStatusChanged") continue;
            presses += s.code == 2;
            rejected += s.code == 3;
        }
        const std::string counts =
            std::to_string(presses) + " accepted presses, " + std::to_string(rejected) + " rejected";
        if (!last) {
            record("enroll", false, "no final enrollStatusChanged signal (" + counts + ")");
            return;
        }
        // Only code 0 passes; other final codes are recorded as failures with their meaning as the
        // text.
        record("enroll", last->code == 0, demo::meaningOf(*last) + " after " + counts);
    }

    void verify() {
        sensor("press 1", "touch the sensor with the enrolled finger");
        // Before the call for the same reason as in enrol().
        const size_t mark = m_bus.signals().size();
        demo::callReply started =
            m_bus.call("verify", g_variant_new("(si)", m_opts.user.c_str(), 3), quoted(m_opts.user) + ", 3");
        if (!started.ok) {
            record("verify", false, started.error);
            return;
        }
        // Here only code 3, a rejected press, is interim. Code 2, which means progress during
        // enrolment, is a final failure for this signal.
        auto last = m_bus.waitFor(
            "verifyStatusChanged", [](const demo::statusSignal& s) { return s.code != 3; },
            m_opts.presses.empty() ? 60s : 30s, mark);
        if (!last) {
            record("verify", false, "no final verifyStatusChanged signal");
            return;
        }
        record("verify", last->code == 0, demo::meaningOf(*last));
    }

    // Compares the whole list, order included, so an extra finger left under this user from an
    // earlier run fails the step. An empty expectation passes only on an empty list.
    void expectList(const std::vector<std::string>& expected) {
        demo::callReply reply =
            m_bus.call("listfingers", g_variant_new("(s)", m_opts.user.c_str()), quoted(m_opts.user));
        if (!reply.ok) {
            record("listfingers", false, reply.error);
            return;
        }
        std::vector<std::string> names;
        GVariantIter* iter = nullptr;
        const gchar* name = nullptr;
        // The iterator is allocated here and has to be freed below. The names read through it with
        // &s are borrowed from reply.value, so they are copied into names while reply is alive.
        g_variant_get(reply.value, "(as)", &iter);
        while (g_variant_iter_loop(iter, "&s", &name)) names.emplace_back(name);
        g_variant_iter_free(iter);
        std::string shown = "[";
        for (size_t i = 0; i < names.size(); ++i) shown += (i ? ", " : "") + quoted(names[i]);
        shown += "]";
        record("listfingers", names == expected, shown);
    }

    int summary() {
        size_t failed = 0;
        std::printf("\nSummary\n");
        for (const stepResult& step : m_steps) {
            std::printf("  %-4s %-20s %s\n", step.ok ? "ok" : "FAIL", step.step.c_str(), step.got.c_str());
            // Adds 1 for a failed step and 0 otherwise; the signal counters below work the same
            // way.
            failed += !step.ok;
        }
        size_t enrolSignals = 0, verifySignals = 0, resetSignals = 0;
        // Covers the signals kept since connect(), whichever step they arrived in.
        for (const demo::statusSignal& s : m_bus.signals()) {
            enrolSignals += s.name == "enrollStatusChanged";
            verifySignals += s.name == "verifyStatusChanged";
            resetSignals += s.name == "resetStatus";
        }
        std::printf("  calls: %zu (%zu answered with an error); signals: enrollStatusChanged %zu, "
                    "verifyStatusChanged %zu, resetStatus %zu\n",
                    m_bus.calls(), m_bus.failedCalls(), enrolSignals, verifySignals, resetSignals);
        if (failed == 0) {
            std::printf("  the whole road worked: enrol, list, verify, rename, delete\n");
        } else {
            std::printf("  %zu of %zu steps did not give what the road expects\n", failed, m_steps.size());
        }
        std::fflush(stdout);
        return failed == 0 ? 0 : 1;
    }

    options m_opts;
    // Its constructor and destructor push and pop the thread's default context, so a session has
    // to be built and destroyed on the same thread, as main does.
    demo::busRecorder m_bus;
    std::vector<stepResult> m_steps;
};

}  // namespace

int main(int argc, char** argv) {
    options opts;
    if (!parse(argc, argv, &opts)) {
        usage();
        return 2;
    }
    session road(opts);
    return road.run();
}
