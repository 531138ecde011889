// The service on a private bus (started by scripts/bench.sh with the
// simulated module): the round trip of `listfingers` for a user with 10
// fingers against a minimal GDBus method served on the same bus, and the
// daemon's resident memory idle and after 200 enrol and delete cycles.
//
// Needs DBUS_SYSTEM_BUS_ADDRESS (the private bus) and M7081_SENSOR_FIFO (the
// simulated module's control FIFO); the bus must let anyone own and call
// M7081_BENCH_PEER_NAME (default com.kvz.m7081.BenchPeer).
#include <gio/gio.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include "BenchRatio.h"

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
constexpr int kWarmUpCycles = 20;
constexpr int kCycles = 200;
constexpr int kCallTimeoutMs = 30000;

GDBusConnection* g_bus = nullptr;
std::string g_sensor;
std::string g_peerName;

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

long DaemonRssKb() {
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(
        g_bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "GetConnectionUnixProcessID", g_variant_new("(s)", kService), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE,
        kCallTimeoutMs, nullptr, &error);
    if (reply == nullptr) Die(std::string("daemon pid: ") + (error != nullptr ? error->message : "no reply"));
    guint32 pid = 0;
    g_variant_get(reply, "(u)", &pid);
    g_variant_unref(reply);
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string key;
    while (status >> key) {
        if (key == "VmRSS:") {
            long kb = 0;
            status >> kb;
            return kb;
        }
    }
    Die("no VmRSS for the daemon");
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

void BM_ListFingersTenFingers(benchmark::State& state) {
    for (auto _ : state) {
        GVariant* reply = Call("listfingers", g_variant_new("(s)", kListUser));
        benchmark::DoNotOptimize(reply);
        g_variant_unref(reply);
    }
}
BENCHMARK(BM_ListFingersTenFingers)->UseRealTime()->MinTime(2.0);

void BM_MinimalGDBusMethod(benchmark::State& state) {
    for (auto _ : state) {
        GError* error = nullptr;
        GVariant* reply =
            g_dbus_connection_call_sync(g_bus, g_peerName.c_str(), kPeerPath, kPeerInterface, "listNothing",
                                        g_variant_new("(s)", kListUser), nullptr, G_DBUS_CALL_FLAGS_NONE,
                                        kCallTimeoutMs, nullptr, &error);
        if (reply == nullptr) {
            state.SkipWithError(error != nullptr ? error->message : "no reply");
            g_clear_error(&error);
            break;
        }
        g_variant_unref(reply);
    }
}
BENCHMARK(BM_MinimalGDBusMethod)->UseRealTime()->MinTime(2.0);

long g_rssIdleKb = 0;

// Resident memory of the daemon: idle (connected, nothing enrolled), after
// a warm-up of enrol and delete cycles, and after 200 more.
void BM_DaemonMemoryEnrolDeleteCycles(benchmark::State& state) {
    for (auto _ : state) {
        for (int i = 0; i < kWarmUpCycles; ++i) {
            Enrol(kCycleUser, "cycle", 100);
            DeleteFinger(kCycleUser, "cycle");
        }
        const long warm = DaemonRssKb();
        for (int i = 0; i < kCycles; ++i) {
            Enrol(kCycleUser, "cycle", 100);
            DeleteFinger(kCycleUser, "cycle");
        }
        const long after = DaemonRssKb();
        state.counters["rss_idle_kB"] = static_cast<double>(g_rssIdleKb);
        state.counters["rss_warm_kB"] = static_cast<double>(warm);
        state.counters["rss_after_200_kB"] = static_cast<double>(after);
        state.counters["growth_kB"] = static_cast<double>(after - warm);
        std::printf("daemon resident memory: idle %ld kB, after %d warm-up cycles %ld kB, after %d more enrol and "
                    "delete cycles %ld kB (growth %+ld kB)\n",
                    g_rssIdleKb, kWarmUpCycles, warm, kCycles, after, after - warm);
    }
}
BENCHMARK(BM_DaemonMemoryEnrolDeleteCycles)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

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
    GError* error = nullptr;
    g_bus = g_bus_get_sync(G_BUS_TYPE_SYSTEM, nullptr, &error);
    if (g_bus == nullptr) Die(std::string("system bus: ") + error->message);

    g_variant_unref(Call("openDevice", g_variant_new("(i)", 0)));
    std::this_thread::sleep_for(500ms);
    g_rssIdleKb = DaemonRssKb();
    for (int i = 0; i < kFingers; ++i) Enrol(kListUser, "finger-" + std::to_string(i), i + 1);
    GVariant* names = Call("listfingers", g_variant_new("(s)", kListUser));
    GVariant* list = g_variant_get_child_value(names, 0);
    if (g_variant_n_children(list) != kFingers) Die("the user does not have 10 fingers");
    g_variant_unref(list);
    g_variant_unref(names);

    minimalPeer server;
    server.start();
    benchratio::Ratio ratio;
    ratio.label = "listfingers, 10 fingers / minimal GDBus method, same bus";
    ratio.subject = "BM_ListFingersTenFingers/min_time:2.000/real_time";
    ratio.baseline = "BM_MinimalGDBusMethod/min_time:2.000/real_time";
    ratio.target = 3.0;
    ratio.realTime = true;
    const int rc = benchratio::runWithRatios(argc, argv, {ratio});
    server.stop();
    g_object_unref(g_bus);
    return rc;
}
