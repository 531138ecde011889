// The service on a private bus (started by scripts/bench.sh with the
// simulated module), measured in one run:
// - the round trip of `listfingers` for a user with 10 fingers against a
//   minimal GDBus method served on the same bus;
// - the daemon's CPU per listing (utime + stime of the daemon's process
//   before and after a fixed number of calls) beside the minimal method's
//   server CPU per call;
// - the share of the listing's round trip that the cores' pauses take: the
//   module's cores pause 10 ms after every command, and the simulated
//   module counts the commands it received;
// - the daemon's resident memory idle, after a warm-up of enrol and delete
//   cycles and after 200 more.
//
// Needs DBUS_SYSTEM_BUS_ADDRESS (the private bus) and M7081_SENSOR_FIFO (the
// simulated module's control FIFO); the bus must let anyone own and call
// M7081_BENCH_PEER_NAME (default com.kvz.m7081.BenchPeer). With M7081_SIM_PID
// and M7081_SIM_STATS the pauses are counted (the simulated module rewrites
// the stats file on SIGUSR1); with M7081_SYSLOG (the rig's file of log
// records) the log records per listing are counted, and with
// M7081_LOG_SOCKET (the rig's log socket) the CPU of one log record written
// the service's way is measured, to tell the log's share of the
// daemon's CPU.
#include <gio/gio.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include "BenchRatio.h"
#include "DeviceIo/CommUtility/CommUtil.h"

namespace {

using namespace std::chrono_literals;

constexpr const char* kService = "com.kvz.m7081";
constexpr const char* kPath = "/com/kvz/m7081";
constexpr const char* kInterface = "com.kvz.m7081.fprint";
constexpr const char* kPeerPath = "/com/kvz/m7081/BenchPeer";
constexpr const char* kPeerInterface = "com.kvz.m7081.BenchPeer";
constexpr const char* kListUser = "bench-user";
constexpr const char* kCycleUser = "cycle-user";
constexpr int kFingers = 10;
// Enough listings that the clock-tick resolution of the daemon's CPU time
// stays well below the figure.
constexpr int kListCalls = 300;
constexpr int kWarmUpCycles = 20;
// M7081_BENCH_CYCLES may ask for more, to see whether memory stays flat longer.
int g_cycles = 200;
constexpr int kCallTimeoutMs = 30000;
// The module's cores pause this long after every command.
constexpr double kPauseAfterCommandMs = 10.0;

// The targets the project sets.
constexpr double kRoundTripRatioTarget = 3.0;
constexpr double kDaemonCpuPerListingTargetMs = 1.0;
constexpr long kResidentTargetKb = 10 * 1024;
// Growth after the warm-up that counts as noise: up to 60 kB was seen from
// run to run, and none over 800 cycles.
constexpr long kResidentGrowthNoiseKb = 128;

GDBusConnection* g_bus = nullptr;
std::string g_sensor;
std::string g_peerName;
std::string g_simStats;
std::string g_syslog;
std::string g_logSocket;
pid_t g_simPid = 0;
pid_t g_daemonPid = 0;

[[noreturn]] void Die(const std::string& what) {
    std::fprintf(stderr, "bench_ServiceBusBench: %s\n", what.c_str());
    std::exit(1);
}

// A call to the service; the reply (owned) or death with the error.
GVariant* Call(const char* method, GVariant* parameters) {
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(g_bus, kService, kPath, kInterface, method, parameters, nullptr,
                                                  G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, &error);
    if (reply == nullptr) {
        std::string message = std::string(method) + ": " + (error != nullptr ? error->message : "no reply");
        g_clear_error(&error);
        Die(message);
    }
    return reply;
}

void Sensor(const std::string& script) {
    const int fd = open(g_sensor.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    const std::string line = script + "\n";
    const bool ok = fd >= 0 && write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
    if (fd >= 0) close(fd);
    if (!ok) Die("cannot write to the simulated module's control FIFO " + g_sensor);
}

// The final enrolment signal's code for one user, taken from the main context.
struct enrolWatch {
    std::string user;
    int final = -1;
    static void onSignal(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                         GVariant* parameters, gpointer data) {
        auto* watch = static_cast<enrolWatch*>(data);
        const gchar* id = nullptr;
        gint32 code = 0;
        const gchar* msg = nullptr;
        g_variant_get(parameters, "(&si&s)", &id, &code, &msg);
        if (watch->user == id && code != 2 && code != 3) watch->final = code;
    }
};

// Enrols one finger with six scripted presses and waits for the result.
void Enrol(const char* user, const std::string& finger, int fingerNumber) {
    enrolWatch watch{user};
    const guint subscription =
        g_dbus_connection_signal_subscribe(g_bus, nullptr, kInterface, "enrollStatusChanged", kPath, nullptr,
                                           G_DBUS_SIGNAL_FLAGS_NONE, enrolWatch::onSignal, &watch, nullptr);
    Sensor("presses " + std::to_string(fingerNumber) + " 6");
    g_variant_unref(Call("enroll", g_variant_new("(ss)", user, finger.c_str())));
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (watch.final < 0 && std::chrono::steady_clock::now() < deadline) {
        if (!g_main_context_iteration(nullptr, FALSE)) std::this_thread::sleep_for(1ms);
    }
    g_dbus_connection_signal_unsubscribe(g_bus, subscription);
    if (watch.final != 0) Die("enrolment of " + finger + " ended with code " + std::to_string(watch.final));
}

void DeleteFinger(const char* user, const std::string& finger) {
    g_variant_unref(Call("deleteFingerByName", g_variant_new("(ss)", user, finger.c_str())));
}

pid_t DaemonPid() {
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(
        g_bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "GetConnectionUnixProcessID", g_variant_new("(s)", kService), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE,
        kCallTimeoutMs, nullptr, &error);
    if (reply == nullptr) Die(std::string("daemon pid: ") + (error != nullptr ? error->message : "no reply"));
    guint32 pid = 0;
    g_variant_get(reply, "(u)", &pid);
    g_variant_unref(reply);
    return static_cast<pid_t>(pid);
}

// Resident memory of the daemon, all of it and its anonymous part.
struct resident {
    long totalKb = 0;
    long anonKb = 0;
};

resident DaemonResident() {
    std::ifstream status("/proc/" + std::to_string(g_daemonPid) + "/status");
    resident out;
    std::string key;
    while (status >> key) {
        if (key == "VmRSS:") status >> out.totalKb;
        if (key == "RssAnon:") status >> out.anonKb;
    }
    if (out.totalKb == 0) Die("no VmRSS for the daemon");
    return out;
}

// User and system CPU time of a whole process (every thread).
double ProcessCpuSeconds(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(in, line);
    // The command name may hold blanks; the fields after it are plain.
    const size_t close = line.rfind(')');
    if (close == std::string::npos) Die("cannot read /proc/" + std::to_string(pid) + "/stat");
    std::istringstream fields(line.substr(close + 2));
    std::string field;
    unsigned long long utime = 0, stime = 0;
    // utime and stime are fields 14 and 15; the state (field 3) comes first here.
    for (int number = 3; number <= 15 && fields >> field; ++number) {
        if (number == 14) utime = std::stoull(field);
        if (number == 15) stime = std::stoull(field);
    }
    return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

double DaemonCpuSeconds() { return ProcessCpuSeconds(g_daemonPid); }

// Commands the simulated module received so far, or -1 when it cannot say.
long SimCommands() {
    if (g_simPid <= 0 || g_simStats.empty()) return -1;
    auto read = [] {
        std::ifstream in(g_simStats);
        std::string word;
        long reports = -1, commands = -1;
        in >> word >> reports >> word >> commands;
        return std::make_pair(reports, commands);
    };
    const long before = read().first;
    if (kill(g_simPid, SIGUSR1) != 0) return -1;
    for (int i = 0; i < 500; ++i) {
        const auto now = read();
        if (now.first > before) return now.second;
        std::this_thread::sleep_for(2ms);
    }
    return -1;
}

// Records in the rig's log file so far, or -1 without one.
long LogRecords() {
    if (g_syslog.empty()) return -1;
    std::ifstream in(g_syslog);
    if (!in) return -1;
    long lines = 0;
    std::string line;
    while (std::getline(in, line)) ++lines;
    return lines;
}

// CPU in microseconds of one system-log record written as the service writes
// its entry lines (the log opened and closed around it), measured in a child
// process whose /dev/log is the rig's log socket; -1 when it cannot be.
// Called before any thread starts.
double LogRecordCpuMicros() {
    constexpr int kRecords = 2000;
    if (g_logSocket.empty()) return -1;
    int result[2];
    if (pipe(result) != 0) return -1;
    const pid_t child = fork();
    if (child == 0) {
        close(result[0]);
        double micros = -1;
        const bool placed = unshare(CLONE_NEWNS) == 0 &&
                            mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
                            mount("tmpfs", "/dev", "tmpfs", 0, "mode=0755") == 0 &&
                            close(open("/dev/log", O_WRONLY | O_CREAT | O_CLOEXEC, 0600)) == 0 &&
                            mount(g_logSocket.c_str(), "/dev/log", nullptr, MS_BIND, nullptr) == 0;
        if (placed) {
            rusage before{}, after{};
            getrusage(RUSAGE_SELF, &before);
            for (int i = 0; i < kRecords; ++i) {
                CommUtil_RecLog(COMMUTIL_IDENT_SERVICE, 4, __FILE__, __func__, __LINE__, "enter function %s", __func__);
            }
            getrusage(RUSAGE_SELF, &after);
            auto seconds = [](const rusage& r) {
                return static_cast<double>(r.ru_utime.tv_sec + r.ru_stime.tv_sec) +
                       static_cast<double>(r.ru_utime.tv_usec + r.ru_stime.tv_usec) * 1e-6;
            };
            micros = (seconds(after) - seconds(before)) * 1e6 / kRecords;
        }
        const bool sent = write(result[1], &micros, sizeof micros) == static_cast<ssize_t>(sizeof micros);
        _exit(sent ? 0 : 1);
    }
    close(result[1]);
    double micros = -1;
    if (child < 0 || read(result[0], &micros, sizeof micros) != static_cast<ssize_t>(sizeof micros)) micros = -1;
    close(result[0]);
    if (child > 0) waitpid(child, nullptr, 0);
    return micros;
}

// The minimal method: one string in, an empty string array out, served on
// its own connection from its own thread.
class minimalPeer {
public:
    void start() {
        m_thread = std::thread([this] { run(); });
        for (int i = 0; i < 500 && !m_ready; ++i) std::this_thread::sleep_for(10ms);
        if (!m_ready) Die("the minimal method's server did not come up");
    }
    void stop() {
        if (m_loop != nullptr) g_main_loop_quit(m_loop);
        if (m_thread.joinable()) m_thread.join();
    }
    // CPU time of the serving thread so far.
    double cpuSeconds() {
        clockid_t clock;
        timespec now{};
        if (pthread_getcpuclockid(m_thread.native_handle(), &clock) != 0 || clock_gettime(clock, &now) != 0) {
            return 0;
        }
        return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
    }

private:
    static void onCall(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant*,
                       GDBusMethodInvocation* invocation, gpointer) {
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(as)", nullptr));
    }

    void run() {
        GMainContext* context = g_main_context_new();
        g_main_context_push_thread_default(context);
        GError* error = nullptr;
        GDBusConnection* connection = g_dbus_connection_new_for_address_sync(
            std::getenv("DBUS_SYSTEM_BUS_ADDRESS"),
            static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                              G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, &error);
        if (connection == nullptr) Die(std::string("peer connection: ") + error->message);
        GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(
            "<node><interface name='com.kvz.m7081.BenchPeer'><method name='listNothing'>"
            "<arg type='s' direction='in'/><arg type='as' direction='out'/></method></interface></node>",
            &error);
        if (node == nullptr) Die(std::string("peer interface: ") + error->message);
        static const GDBusInterfaceVTable vtable = {onCall, nullptr, nullptr, {nullptr}};
        if (g_dbus_connection_register_object(connection, kPeerPath, node->interfaces[0], &vtable, nullptr, nullptr,
                                              &error) == 0)
            Die(std::string("peer object: ") + error->message);
        GVariant* owned = g_dbus_connection_call_sync(
            connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
            g_variant_new("(su)", g_peerName.c_str(), 4u), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE,
            kCallTimeoutMs, nullptr, &error);
        if (owned == nullptr) Die(std::string("peer name: ") + error->message);
        g_variant_unref(owned);
        m_loop = g_main_loop_new(context, FALSE);
        m_ready = true;
        g_main_loop_run(m_loop);
        g_main_loop_unref(m_loop);
        g_dbus_node_info_unref(node);
        g_object_unref(connection);
        g_main_context_pop_thread_default(context);
        g_main_context_unref(context);
    }

    std::thread m_thread;
    GMainLoop* m_loop = nullptr;
    std::atomic<bool> m_ready{false};
};

minimalPeer g_peer;

// What a run of calls of one service method measured, per call.
struct callFigures {
    double roundTripMs = -1;
    double daemonCpuMs = -1;
    double commands = -1;    // module commands, each followed by a pause
    double logRecords = -1;
    double simCpuMs = -1;    // the simulated module's process: the far side of the emulated bus
};

// Calls a service method once per iteration and takes the figures.
callFigures MeasureCalls(benchmark::State& state, const char* method,
                         const std::function<GVariant*()>& parameters) {
    const long commandsBefore = SimCommands();
    const long logBefore = LogRecords();
    const double cpuBefore = DaemonCpuSeconds();
    const double simBefore = g_simPid > 0 ? ProcessCpuSeconds(g_simPid) : 0;
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        GVariant* reply = Call(method, parameters());
        benchmark::DoNotOptimize(reply);
        g_variant_unref(reply);
    }
    const std::chrono::duration<double, std::milli> elapsed = std::chrono::steady_clock::now() - start;
    const double calls = static_cast<double>(state.iterations());
    const double cpuAfter = DaemonCpuSeconds();
    const double simAfter = g_simPid > 0 ? ProcessCpuSeconds(g_simPid) : 0;
    const long logAfter = LogRecords();
    const long commandsAfter = SimCommands();
    callFigures f;
    f.roundTripMs = elapsed.count() / calls;
    f.daemonCpuMs = (cpuAfter - cpuBefore) * 1e3 / calls;
    state.counters["daemon_cpu_ms"] = f.daemonCpuMs;
    if (g_simPid > 0) f.simCpuMs = (simAfter - simBefore) * 1e3 / calls;
    if (commandsBefore >= 0 && commandsAfter >= 0) {
        f.commands = static_cast<double>(commandsAfter - commandsBefore) / calls;
        state.counters["commands"] = f.commands;
        state.counters["pause_share"] = f.commands * kPauseAfterCommandMs / f.roundTripMs;
    }
    if (logBefore >= 0 && logAfter >= 0) {
        f.logRecords = static_cast<double>(logAfter - logBefore) / calls;
        state.counters["log_records"] = f.logRecords;
    }
    return f;
}

// What the runs measured, for the summary after the tables.
struct figures {
    callFigures list;
    callFigures probe;
    double peerRoundTripMs = -1;
    double peerCpuPerCallMs = -1;
    resident idle, warm, after;
    // CPU while nothing is asked, in milliseconds per second.
    double daemonIdleCpu = -1;
    double simIdleCpu = -1;
    double logRecordCpuUs = -1;
};
figures g_figures;

void BM_ListFingersTenFingers(benchmark::State& state) {
    g_figures.list = MeasureCalls(state, "listfingers", [] { return g_variant_new("(s)", kListUser); });
}
BENCHMARK(BM_ListFingersTenFingers)->Iterations(kListCalls)->UseRealTime();

// A request that does little beyond the connection check every request
// starts with: one module command (the probe), its pause and its log lines.
void BM_OpenDeviceAgain(benchmark::State& state) {
    g_figures.probe = MeasureCalls(state, "openDevice", [] { return g_variant_new("(i)", 0); });
}
BENCHMARK(BM_OpenDeviceAgain)->Iterations(kListCalls)->UseRealTime();

void BM_MinimalGDBusMethod(benchmark::State& state) {
    const double cpuBefore = g_peer.cpuSeconds();
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        GError* error = nullptr;
        GVariant* reply =
            g_dbus_connection_call_sync(g_bus, g_peerName.c_str(), kPeerPath, kPeerInterface, "listNothing",
                                        g_variant_new("(s)", kListUser), nullptr, G_DBUS_CALL_FLAGS_NONE,
                                        kCallTimeoutMs, nullptr, &error);
        if (reply == nullptr) {
            state.SkipWithError(error != nullptr ? error->message : "no reply");
            g_clear_error(&error);
            return;
        }
        g_variant_unref(reply);
    }
    const std::chrono::duration<double, std::milli> elapsed = std::chrono::steady_clock::now() - start;
    const double calls = static_cast<double>(state.iterations());
    g_figures.peerRoundTripMs = elapsed.count() / calls;
    g_figures.peerCpuPerCallMs = (g_peer.cpuSeconds() - cpuBefore) * 1e3 / calls;
    state.counters["server_cpu_ms"] = g_figures.peerCpuPerCallMs;
}
BENCHMARK(BM_MinimalGDBusMethod)->UseRealTime()->MinTime(2.0);

// Resident memory of the daemon: idle (connected, nothing enrolled), after
// a warm-up of enrol and delete cycles, and after 200 more.
void BM_DaemonMemoryEnrolDeleteCycles(benchmark::State& state) {
    for (auto _ : state) {
        for (int i = 0; i < kWarmUpCycles; ++i) {
            Enrol(kCycleUser, "cycle", 100);
            DeleteFinger(kCycleUser, "cycle");
        }
        g_figures.warm = DaemonResident();
        for (int i = 0; i < g_cycles; ++i) {
            Enrol(kCycleUser, "cycle", 100);
            DeleteFinger(kCycleUser, "cycle");
        }
        g_figures.after = DaemonResident();
        state.counters["rss_idle_kB"] = static_cast<double>(g_figures.idle.totalKb);
        state.counters["rss_warm_kB"] = static_cast<double>(g_figures.warm.totalKb);
        state.counters["rss_after_200_kB"] = static_cast<double>(g_figures.after.totalKb);
        state.counters["growth_kB"] = static_cast<double>(g_figures.after.totalKb - g_figures.warm.totalKb);
    }
}
BENCHMARK(BM_DaemonMemoryEnrolDeleteCycles)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

const char* verdict(bool met) { return met ? "met" : "MISSED"; }

// The figures the README quotes, each beside its target.
void printSummary() {
    const figures& f = g_figures;
    const callFigures& list = f.list;
    std::printf("\nlistfingers, 10 fingers, %d calls\n", kListCalls);
    if (list.roundTripMs < 0) {
        std::printf("  not run\n");
    } else {
        std::printf("  round trip                       %8.2f ms", list.roundTripMs);
        if (f.peerRoundTripMs >= 0) std::printf("   (minimal GDBus method %.3f ms)", f.peerRoundTripMs);
        std::printf("\n");
        if (list.commands >= 0) {
            const double pauses = list.commands * kPauseAfterCommandMs;
            std::printf("  the cores' pauses               %8.2f ms   %.2f module commands, %.0f ms after each: "
                        "%.0f %% of the round trip\n",
                        pauses, list.commands, kPauseAfterCommandMs, 100.0 * pauses / list.roundTripMs);
        }
        std::printf("  daemon CPU (utime + stime)       %8.3f ms   target <= %.1f ms: %s\n", list.daemonCpuMs,
                    kDaemonCpuPerListingTargetMs, verdict(list.daemonCpuMs <= kDaemonCpuPerListingTargetMs));
        if (list.logRecords >= 0 && f.logRecordCpuUs >= 0) {
            // The log lines the daemon must write, and everything else.
            const double logMs = list.logRecords * f.logRecordCpuUs * 1e-3;
            std::printf("    log lines                      %8.3f ms   %.1f at %.1f us (the log opened and closed "
                        "around each)\n",
                        logMs, list.logRecords, f.logRecordCpuUs);
            std::printf("    everything else                %8.3f ms   (module commands over the emulated USB bus, "
                        "record files, bus)\n",
                        list.daemonCpuMs - logMs);
        }
        const callFigures& probe = f.probe;
        if (probe.roundTripMs >= 0) {
            std::printf("  a request that only probes      %8.3f ms CPU, %.2f module commands, %.1f log lines "
                        "(openDevice again; round trip %.2f ms)\n",
                        probe.daemonCpuMs, probe.commands, probe.logRecords, probe.roundTripMs);
        }
        if (list.simCpuMs >= 0) {
            std::printf("  simulated module's CPU           %8.3f ms   (the far side of the emulated USB bus)\n",
                        list.simCpuMs);
        }
        if (f.peerCpuPerCallMs >= 0) {
            std::printf("  minimal method's server CPU      %8.3f ms\n", f.peerCpuPerCallMs);
        }
    }
    if (f.daemonIdleCpu >= 0) {
        std::printf("idle, connected: daemon CPU %.2f ms/s", f.daemonIdleCpu);
        if (f.simIdleCpu >= 0) std::printf(", simulated module %.2f ms/s", f.simIdleCpu);
        std::printf("\n");
    }
    std::printf("daemon resident memory\n");
    if (f.after.totalKb == 0) {
        std::printf("  idle %ld kB, anonymous %ld kB (the cycles were not run)\n", f.idle.totalKb, f.idle.anonKb);
    } else {
        const long growth = f.after.totalKb - f.warm.totalKb;
        std::printf("  idle %ld kB (anonymous %ld kB), after %d warm-up cycles %ld kB (anonymous %ld kB)\n",
                    f.idle.totalKb, f.idle.anonKb, kWarmUpCycles, f.warm.totalKb, f.warm.anonKb);
        std::printf("  after %d more enrol and delete cycles %ld kB (anonymous %ld kB, mapped files %ld kB)\n",
                    g_cycles, f.after.totalKb, f.after.anonKb, f.after.totalKb - f.after.anonKb);
        std::printf("  below %ld kB after the cycles: %s; growth after the warm-up %+ld kB, within %ld kB: %s\n",
                    kResidentTargetKb, verdict(f.after.totalKb < kResidentTargetKb), growth,
                    kResidentGrowthNoiseKb, verdict(growth <= kResidentGrowthNoiseKb));
    }
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    const char* address = std::getenv("DBUS_SYSTEM_BUS_ADDRESS");
    const char* sensor = std::getenv("M7081_SENSOR_FIFO");
    const char* peer = std::getenv("M7081_BENCH_PEER_NAME");
    if (address == nullptr || sensor == nullptr) {
        std::fprintf(stderr, "bench_ServiceBusBench runs against the service on a private bus: use scripts/bench.sh\n");
        return 2;
    }
    g_sensor = sensor;
    g_peerName = peer != nullptr ? peer : "com.kvz.m7081.BenchPeer";
    if (const char* stats = std::getenv("M7081_SIM_STATS")) g_simStats = stats;
    if (const char* simPid = std::getenv("M7081_SIM_PID")) g_simPid = static_cast<pid_t>(std::atol(simPid));
    if (const char* syslog = std::getenv("M7081_SYSLOG")) g_syslog = syslog;
    if (const char* socket = std::getenv("M7081_LOG_SOCKET")) g_logSocket = socket;
    if (const char* cycles = std::getenv("M7081_BENCH_CYCLES")) g_cycles = std::max(1, std::atoi(cycles));
    g_figures.logRecordCpuUs = LogRecordCpuMicros();
    GError* error = nullptr;
    g_bus = g_bus_get_sync(G_BUS_TYPE_SYSTEM, nullptr, &error);
    if (g_bus == nullptr) Die(std::string("system bus: ") + error->message);

    g_variant_unref(Call("openDevice", g_variant_new("(i)", 0)));
    g_daemonPid = DaemonPid();
    std::this_thread::sleep_for(500ms);
    g_figures.idle = DaemonResident();
    // Neither side may spin while nothing is asked.
    {
        constexpr auto kIdle = 2s;
        const double daemonBefore = DaemonCpuSeconds();
        const double simBefore = g_simPid > 0 ? ProcessCpuSeconds(g_simPid) : 0;
        std::this_thread::sleep_for(kIdle);
        const double seconds = std::chrono::duration<double>(kIdle).count();
        g_figures.daemonIdleCpu = (DaemonCpuSeconds() - daemonBefore) * 1e3 / seconds;
        if (g_simPid > 0) g_figures.simIdleCpu = (ProcessCpuSeconds(g_simPid) - simBefore) * 1e3 / seconds;
    }
    for (int i = 0; i < kFingers; ++i) Enrol(kListUser, "finger-" + std::to_string(i), i + 1);
    GVariant* names = Call("listfingers", g_variant_new("(s)", kListUser));
    GVariant* list = g_variant_get_child_value(names, 0);
    if (g_variant_n_children(list) != kFingers) Die("the user does not have 10 fingers");
    g_variant_unref(list);
    g_variant_unref(names);

    g_peer.start();
    benchratio::Ratio ratio;
    ratio.label = "listfingers, 10 fingers / minimal GDBus method, same bus";
    ratio.subject = "BM_ListFingersTenFingers/iterations:" + std::to_string(kListCalls) + "/real_time";
    ratio.baseline = "BM_MinimalGDBusMethod/min_time:2.000/real_time";
    ratio.target = kRoundTripRatioTarget;
    ratio.realTime = true;
    const int rc = benchratio::runWithRatios(argc, argv, {ratio});
    printSummary();
    g_peer.stop();
    g_object_unref(g_bus);
    return rc;
}
