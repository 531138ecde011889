/*
 * Gives each test a system bus, log socket and configuration folder of its own, runs the daemon
 * against them and talks to it as a D-Bus client. serviceRig ties the parts together: it starts
 * the bus, creates the folders, opens the log socket and connects a client, in that order, and
 * then starts and stops daemons on request. A daemon runs in a private mount namespace, where the
 * log socket and the configuration folder appear at the paths it expects. Set-up failures are not
 * thrown but kept as text in m_problem, so callers check for them after construction. Stopping a
 * daemon goes through the client, which therefore has to outlive it.
 */
#include "serviceRig.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "support/ChildProcess.h"

namespace e2e {

namespace {

constexpr const char* kBusName = "com.kvz.m7081";
constexpr const char* kObjectPath = "/com/kvz/m7081";
constexpr const char* kInterface = "com.kvz.m7081.fprint";
constexpr const char* kConfigFile = "com.kvz.m7081.devconf";
// Counted in steps of kPollMs, so startDaemon asks at most 15000 / 20 = 750 times; the time spent
// in the questions themselves comes on top.
constexpr int kNameWaitMs = 15000;
constexpr int kPollMs = 20;
// The file of the bus's folder that takes what dbus-daemon says.
constexpr const char* kBusSaid = "dbus-daemon.err";

// In the daemon's namespace: /dev and /etc become tmpfs folders of links to
// the real entries (seen under the work folder), with the log socket bound at
// /dev/log and the configuration folder at /etc/kvz/m7081. The two mount
// points are made before the links, whose `ln` then leaves them alone.
constexpr const char* kNamespaceScript =
    "set -e; cfg=$1; sock=$2; work=$3; shift 3; "
    "mkdir -p \"$work/dev\" \"$work/etc\"; "
    "mount --rbind /dev \"$work/dev\"; mount --rbind /etc \"$work/etc\"; "
    "mount -t tmpfs -o mode=0755 tmpfs /dev; mount -t tmpfs -o mode=0755 tmpfs /etc; "
    ": > /dev/log; mkdir -p /etc/kvz/m7081; "
    "ln -s \"$work/dev\"/* /dev/ 2>/dev/null || true; ln -s \"$work/etc\"/* /etc/ 2>/dev/null || true; "
    "mount --bind \"$sock\" /dev/log; mount --rbind \"$cfg\" /etc/kvz/m7081; "
    "exec \"$@\"";

void sleepMs(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// Every process the rig starts ends with the test process, however that
// ends. The bus, the namespace tools and the clients do not run under the
// emulated-device preload the test may run under.
pid_t spawnProcess(const std::vector<std::string>& args, const std::vector<std::string>& extraEnv,
                   std::vector<std::pair<int, int>> descriptors = {}) {
    m7081test::ChildPlan plan;
    plan.argv = args;
    plan.env = m7081test::PlainEnvironment(extraEnv);
    // Each pair holds a descriptor of this process and the number it gets in the child:
    // {addressPipe[1], 3} matches --print-address=3.
    plan.descriptors = std::move(descriptors);
    return m7081test::StartChild(plan);
}

}  // namespace

// Returns the first thing that is missing as a sentence for the skip message, or an empty string
// when the rig can run.
std::string missingPrerequisite() {
    if (geteuid() != 0) return "needs root: runs the daemon in a mount namespace and clients as other users";
    for (const char* tool : {"/usr/bin/dbus-daemon", "/usr/bin/unshare", "/usr/bin/setpriv"}) {
        if (access(tool, X_OK) != 0) return std::string(tool) + " is not installed";
    }
    if (access(M7081_DAEMON_PATH, X_OK) != 0) return "the daemon " M7081_DAEMON_PATH " is not built";
    // Static, so the child process that tries out a namespace is started once per test process and
    // its outcome kept.
    static const bool namespaces =
        runCommand({"unshare", "--mount", "--propagation", "private", "true"}, {}, nullptr) == 0;
    if (!namespaces) return "no mount namespaces here (unshare --mount fails)";
    return "";
}

// Escapes a path for use in a D-Bus address, where characters such as commas and semicolons
// separate parts. A space is 0x20, so "/tmp/a b" becomes "/tmp/a%20b".
std::string busAddressValue(const std::string& value) {
    static const char kHex[] = "0123456789abcdef";
    std::string escaped;
    for (const char c : value) {
        const auto byte = static_cast<unsigned char>(c);
        const bool plain = (byte >= '0' && byte <= '9') || (byte >= 'A' && byte <= 'Z') ||
                           (byte >= 'a' && byte <= 'z') || std::strchr("-_/.\\*", c) != nullptr;
        // strchr also finds the terminating zero of its list, so a zero byte would pass as plain
        // without the second test.
        if (plain && byte != 0) {
            escaped += c;
        } else {
            escaped += {'%', kHex[byte >> 4], kHex[byte & 0xf]};
        }
    }
    return escaped;
}

tempDir::tempDir(const char* prefix) {
    std::error_code ec;
    const std::filesystem::path base = std::filesystem::temp_directory_path(ec);
    if (ec) {
        m_problem = "TMPDIR: " + ec.message();
        return;
    }
    std::string pattern = (base / (std::string(prefix) + "-XXXXXX")).string();
    // mkdtemp writes the chosen name over the X's, so it needs a writable, zero-terminated copy.
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    if (mkdtemp(name.data()) == nullptr) {
        m_problem = "mkdtemp " + pattern + ": " + std::strerror(errno);
        return;
    }
    m_path = name.data();
    // mkdtemp creates the folder with mode 0700; clients and daemons running as nobody must be
    // able to pass through it to reach the sockets and files inside.
    chmod(m_path.c_str(), 0755);
}

tempDir::~tempDir() {
    if (m_path.empty()) return;
    std::error_code ec;
    // The daemon's recursive binds of /dev and /etc below the work folder exist in its private
    // namespace alone. Seen from here those mount points are empty folders; if the mounts were
    // shared with this namespace, this removal would descend into the real /dev and /etc.
    std::filesystem::remove_all(m_path, ec);
}

// Sets up the socket in steps and stores it in m_fd only after the bind has worked, so a failed
// sink has no reading thread and keeps its reason in m_problem.
logSink::logSink(std::string socketPath) : m_path(std::move(socketPath)) {
    int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        m_problem = std::string("socket: ") + std::strerror(errno);
        return;
    }
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // One byte is needed for the terminating zero: with the 108-byte sun_path of Linux, a path of
    // 107 bytes fits and one of 108 is refused. A deep TMPDIR can exceed this.
    if (m_path.size() >= sizeof(address.sun_path)) {
        m_problem = m_path + " is " + std::to_string(m_path.size()) + " bytes long, a socket's path at most " +
                    std::to_string(sizeof(address.sun_path) - 1);
        ::close(fd);
        return;
    }
    if (pipe2(m_stopPipe, O_CLOEXEC) != 0) {
        m_problem = std::string("pipe: ") + std::strerror(errno);
        ::close(fd);
        return;
    }
    std::memcpy(address.sun_path, m_path.c_str(), m_path.size() + 1);
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
        m_problem = "bind " + m_path + ": " + std::strerror(errno);
        ::close(fd);
        return;
    }
    // Sending to a Unix socket needs write permission on its file, and some daemons run as nobody.
    chmod(m_path.c_str(), 0666);
    m_fd = fd;
    m_thread = std::thread([this] { run(); });
}

logSink::~logSink() {
    if (m_thread.joinable()) {
        // The thread sleeps in a poll without time-out, and this byte wakes it. It is joined
        // before the descriptors are closed, so it never polls a closed one.
        char stop = 0;
        (void)!write(m_stopPipe[1], &stop, 1);
        m_thread.join();
    }
    if (m_fd >= 0) ::close(m_fd);
    for (int fd : m_stopPipe) {
        if (fd >= 0) ::close(fd);
    }
    unlink(m_path.c_str());
}

void logSink::run() {
    for (;;) {
        pollfd fds[2] = {{m_fd, POLLIN, 0}, {m_stopPipe[0], POLLIN, 0}};
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        // The socket is looked at before the stop pipe, so records already queued when the sink is
        // destroyed are still read before the thread ends.
        if (fds[0].revents & POLLIN) {
            std::lock_guard<std::mutex> lock(m_mutex);
            drainLocked();
            continue;
        }
        if (fds[1].revents != 0) return;
    }
}

// Called with m_mutex held, so that a record is either still queued on the
// socket or already in m_records, never between the two.
void logSink::drainLocked() {
    for (;;) {
        // Without MSG_DONTWAIT the call would block on an empty socket while holding m_mutex, and
        // records() would hang with it. An empty socket ends the loop through the error return
        // below.
        ssize_t n = recv(m_fd, m_buffer.data(), m_buffer.size(), MSG_DONTWAIT);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return;
        // One datagram is one record, so no splitting into lines is needed.
        m_records.emplace_back(m_buffer.data(), static_cast<size_t>(n));
    }
}

std::vector<std::string> logSink::records() {
    std::lock_guard<std::mutex> lock(m_mutex);
    // The daemon writes a record before it answers the call that made it;
    // whatever it wrote is queued by now, even if the reading thread has not
    // woken yet.
    if (m_fd >= 0) drainLocked();
    // Returned as a copy, because the reading thread may append to m_records as soon as the lock
    // is released.
    return m_records;
}

// Writes a configuration, starts dbus-daemon on it and waits for the address it prints. On success
// m_address is set; otherwise m_problem says why.
privateBus::privateBus() {
    if (m_dir.path().empty()) {
        m_problem = m_dir.problem();
        return;
    }
    std::string config = m_dir.file("bus.conf");
    std::ofstream out(config);
    // The default policy forbids owning names and sending method calls, apart from calls to the
    // bus itself. What the service and its clients may do beyond that has to come from the policy
    // file included at the end, so the tests exercise that file.
    out << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-BUS Bus Configuration 1.0//EN\"\n"
           " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
           "<busconfig>\n"
           "  <type>system</type>\n"
           "  <listen>unix:path="
        << busAddressValue(m_dir.file("system_bus_socket"))
        << "</listen>\n"
           "  <auth>EXTERNAL</auth>\n"
           "  <policy context=\"default\">\n"
           "    <allow user=\"*\"/>\n"
           "    <deny own=\"*\"/>\n"
           "    <deny send_type=\"method_call\"/>\n"
           "    <allow send_type=\"signal\"/>\n"
           "    <allow send_requested_reply=\"true\" send_type=\"method_return\"/>\n"
           "    <allow send_requested_reply=\"true\" send_type=\"error\"/>\n"
           "    <allow receive_type=\"method_call\"/>\n"
           "    <allow receive_type=\"method_return\"/>\n"
           "    <allow receive_type=\"error\"/>\n"
           "    <allow receive_type=\"signal\"/>\n"
           "    <allow send_destination=\"org.freedesktop.DBus\" send_interface=\"org.freedesktop.DBus\"/>\n"
           "    <allow send_destination=\"org.freedesktop.DBus\""
           " send_interface=\"org.freedesktop.DBus.Introspectable\"/>\n"
           "    <allow send_destination=\"org.freedesktop.DBus\" send_interface=\"org.freedesktop.DBus.Peer\"/>\n"
           "  </policy>\n"
           "  <include>" M7081_POLICY_PATH "</include>\n"
           "</busconfig>\n";
    // Closed here so that the whole text is on disk before dbus-daemon reads it.
    out.close();

    // What the bus says goes to a file of its folder: the reason when it
    // does not start.
    const int saying = open(m_dir.file(kBusSaid).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    int addressPipe[2];
    if (saying < 0 || pipe2(addressPipe, O_CLOEXEC) != 0) {
        m_problem = std::string("no pipe or file for dbus-daemon: ") + std::strerror(errno);
        if (saying >= 0) ::close(saying);
        return;
    }
    // With --nofork the bus stays the process started here, so m_pid can be used to signal and
    // reap it.
    m_pid = spawnProcess({"dbus-daemon", "--nofork", "--config-file=" + config, "--print-address=3"}, {},
                         {{addressPipe[1], 3}, {saying, 2}});
    ::close(addressPipe[1]);
    ::close(saying);
    std::string address;
    char c = 0;
    // This process has closed its own write end by now, so a bus that dies ends the read at once
    // instead of costing the full wait. The address is read byte by byte up to the newline, and
    // the 10000 ms apply to each byte.
    pollfd fd = {addressPipe[0], POLLIN, 0};
    while (m_pid > 0 && poll(&fd, 1, 10000) > 0 && read(addressPipe[0], &c, 1) == 1 && c != '\n') address += c;
    ::close(addressPipe[0]);
    if (!address.empty()) {
        m_address = address;
        return;
    }
    if (m_pid <= 0) {
        m_problem = "dbus-daemon could not be run";
        return;
    }
    // The bus may still be running after a time-out. It is killed and reaped before its output is
    // read, and m_pid is reset so that the destructor does not signal a pid that may belong to
    // another process by then.
    kill(m_pid, SIGKILL);
    waitpid(m_pid, nullptr, 0);
    m_pid = -1;
    const std::string text = this->said();
    m_problem = text.empty() ? "dbus-daemon gave no address and said nothing" : text;
}

std::string privateBus::said() const {
    std::ifstream in(m_dir.file(kBusSaid));
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    return text;
}

privateBus::~privateBus() {
    if (m_pid > 0) {
        kill(m_pid, SIGTERM);
        int status = 0;
        waitpid(m_pid, &status, 0);
    }
}

callResult::callResult(callResult&& other) noexcept
    : value(other.value), errorName(std::move(other.errorName)), errorMessage(std::move(other.errorMessage)) {
    // The reference has moved to the new object; leaving it here too would release it twice.
    other.value = nullptr;
}

callResult& callResult::operator=(callResult&& other) noexcept {
    // Without this test, assigning an object to itself would release its value and leave it null.
    if (this != &other) {
        if (value != nullptr) g_variant_unref(value);
        value = other.value;
        other.value = nullptr;
        errorName = std::move(other.errorName);
        errorMessage = std::move(other.errorMessage);
    }
    return *this;
}

callResult::~callResult() {
    if (value != nullptr) g_variant_unref(value);
}

// Opens a connection of its own instead of GLib's shared one, so each client has its own unique
// name on the bus and can be closed separately.
busClient::busClient(const std::string& address) {
    GError* error = nullptr;
    m_connection = g_dbus_connection_new_for_address_sync(
        address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    if (error != nullptr) {
        m_problem = "connecting to " + address + ": " + error->message;
        g_error_free(error);
    }
}

busClient::~busClient() { close(); }

// May be called more than once: m_connection becomes null, after which call and serviceOnBus
// report failure instead of using it. The filter carries a bare pointer to this object, so it is
// removed first.
void busClient::close() {
    if (m_connection == nullptr) return;
    if (m_filter != 0) g_dbus_connection_remove_filter(m_connection, m_filter);
    m_filter = 0;
    g_dbus_connection_close_sync(m_connection, nullptr, nullptr);
    g_object_unref(m_connection);
    m_connection = nullptr;
}

// Sends a hand-built message and reads the reply itself, so that a test sees the error name as it
// came over the bus. Failures on this side get the names "no connection" and "no reply". The
// parameters are consumed on each path.
callResult busClient::call(const char* method, GVariant* parameters, int timeoutMs) {
    callResult result;
    if (m_connection == nullptr) {
        // Taking the floating reference and dropping it frees the variant, just as sending would
        // have used it up, so callers need not tell the cases apart.
        if (parameters != nullptr) g_variant_unref(g_variant_ref_sink(parameters));
        result.errorName = "no connection";
        return result;
    }
    GDBusMessage* message = g_dbus_message_new_method_call(kBusName, kObjectPath, kInterface, method);
    if (parameters != nullptr) g_dbus_message_set_body(message, parameters);
    GError* error = nullptr;
    GDBusMessage* reply = g_dbus_connection_send_message_with_reply_sync(
        m_connection, message, G_DBUS_SEND_MESSAGE_FLAGS_NONE, timeoutMs, nullptr, nullptr, &error);
    g_object_unref(message);
    if (reply == nullptr) {
        result.errorName = "no reply";
        result.errorMessage = error != nullptr ? error->message : "";
        if (error != nullptr) g_error_free(error);
        return result;
    }
    GVariant* body = g_dbus_message_get_body(reply);
    if (g_dbus_message_get_message_type(reply) == G_DBUS_MESSAGE_TYPE_ERROR) {
        const char* name = g_dbus_message_get_error_name(reply);
        result.errorName = name != nullptr ? name : "";
        // An error reply that carries anything but a single string leaves errorMessage empty.
        if (body != nullptr && g_variant_is_of_type(body, G_VARIANT_TYPE("(s)"))) {
            const char* text = nullptr;
            g_variant_get(body, "(&s)", &text);
            result.errorMessage = text;
        }
    } else {
        // The body belongs to the reply, which is released below, so it needs a reference of its
        // own. A reply without a body becomes an empty tuple, which keeps value non-null on
        // success.
        result.value = body != nullptr ? g_variant_ref(body) : g_variant_ref_sink(g_variant_new("()"));
    }
    g_object_unref(reply);
    return result;
}

// Asks the bus itself, so no daemon has to be running. A failed question counts as "not there",
// which lets startDaemon simply ask again.
bool busClient::serviceOnBus() {
    if (m_connection == nullptr) return false;
    GVariant* reply = g_dbus_connection_call_sync(m_connection, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", "NameHasOwner",
                                                  g_variant_new("(s)", kBusName), G_VARIANT_TYPE("(b)"),
                                                  G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    if (reply == nullptr) return false;
    gboolean owned = FALSE;
    g_variant_get(reply, "(b)", &owned);
    g_variant_unref(reply);
    return owned != FALSE;
}

bool busClient::watchServiceOwner() {
    if (m_connection == nullptr) return false;
    // The filter is in place before the bus is asked to send the signals, so an early one is not
    // missed. Repeated calls do not add a second filter, which would count each change twice.
    if (m_filter == 0) m_filter = g_dbus_connection_add_filter(m_connection, countOwnerChange, this, nullptr);
    const std::string rule = std::string("type='signal',sender='org.freedesktop.DBus',interface='org.freedesktop.DBus',"
                                         "member='NameOwnerChanged',arg0='") + kBusName + "'";
    GVariant* reply = g_dbus_connection_call_sync(m_connection, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", "AddMatch",
                                                  g_variant_new("(s)", rule.c_str()), nullptr,
                                                  G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    if (reply == nullptr) return false;
    g_variant_unref(reply);
    return true;
}

// Runs on GDBus's worker thread for every message; passes each on.
GDBusMessage* busClient::countOwnerChange(GDBusConnection*, GDBusMessage* message, gboolean incoming,
                                          gpointer self) {
    if (!incoming || g_dbus_message_get_message_type(message) != G_DBUS_MESSAGE_TYPE_SIGNAL ||
        g_strcmp0(g_dbus_message_get_member(message), "NameOwnerChanged") != 0)
        return message;
    GVariant* body = g_dbus_message_get_body(message);
    if (body == nullptr || !g_variant_is_of_type(body, G_VARIANT_TYPE("(sss)"))) return message;
    const char* name = nullptr;
    const char* newOwner = nullptr;
    g_variant_get(body, "(&s&s&s)", &name, nullptr, &newOwner);
    // A new owner counts, a loss does not: a change from "" to ":1.5" adds one, while ":1.5" to ""
    // has an empty new owner and is passed over.
    if (g_strcmp0(name, kBusName) == 0 && newOwner != nullptr && newOwner[0] != '\0') {
        // Added atomically, because this thread is not the one the tests run on.
        static_cast<busClient*>(self)->m_ownerChanges.fetch_add(1);
    }
    return message;
}

// unshare, the shell and the setpriv wrapper each replace themselves with the next program, so
// m_pid ends up as the daemon's own pid, the one in its log lines. A wrapper that forked instead
// would break signals, exit codes and the search of the log by pid.
daemonProcess::daemonProcess(const std::string& busAddress, const std::string& configDir,
                             const std::string& logSocket, const std::string& workDir,
                             const std::vector<std::string>& extraEnv,
                             const std::vector<std::string>& wrapper) {
    // The "sh" after the script fills $0, so the three paths become $1 to $3. The script shifts
    // them away, and what is left in "$@" is the wrapper and the daemon.
    std::vector<std::string> args = {"unshare", "--mount", "--propagation", "private", "sh", "-c", kNamespaceScript,
                                     "sh",      configDir, logSocket, workDir};
    args.insert(args.end(), wrapper.begin(), wrapper.end());
    args.push_back(M7081_DAEMON_PATH);
    std::vector<std::string> env = extraEnv;
    env.push_back("DBUS_SYSTEM_BUS_ADDRESS=" + busAddress);
    m_pid = spawnProcess(args, env);
}

daemonProcess::~daemonProcess() {
    if (m_pid > 0 && !m_reaped) {
        kill(m_pid, SIGKILL);
        waitExit(5000);
    }
}

// Also reaps the process once it has ended and keeps its status, because waitpid delivers that
// just once; waitExit relies on the stored value.
bool daemonProcess::running() {
    if (m_pid <= 0 || m_reaped) return false;
    int status = 0;
    pid_t done = waitpid(m_pid, &status, WNOHANG);
    if (done == m_pid) {
        m_reaped = true;
        m_status = status;
        return false;
    }
    return true;
}

// Checking running() first keeps the signal from going to a pid that has been reaped and perhaps
// given to another process.
bool daemonProcess::sendSignal(int signalNumber) { return running() && kill(m_pid, signalNumber) == 0; }

// Returns the exit code, -1 when the process never started or is still running after the time-out,
// or -2 minus the signal number. Asking again after the end gives the same answer from the stored
// status.
int daemonProcess::waitExit(int timeoutMs) {
    if (m_pid <= 0) return -1;
    for (int waited = 0; !m_reaped && waited <= timeoutMs; waited += kPollMs) {
        if (!running()) break;
        sleepMs(kPollMs);
    }
    if (!m_reaped) return -1;
    if (WIFEXITED(m_status)) return WEXITSTATUS(m_status);
    // Death by SIGKILL, signal 9, gives -11, which cannot be mistaken for an exit code or for the
    // -1 of a time-out.
    if (WIFSIGNALED(m_status)) return -2 - WTERMSIG(m_status);
    return -1;
}

// Runs a command in the same view of /dev, /etc, log socket and configuration that a daemon gets,
// and appends its standard output to out.
int runInNamespace(const std::string& configDir, const std::string& logSocket, const std::string& workDir,
                   const std::vector<std::string>& command, std::string* out) {
    std::vector<std::string> args = {"unshare", "--mount", "--propagation", "private", "sh", "-c", kNamespaceScript,
                                     "sh",      configDir, logSocket, workDir};
    args.insert(args.end(), command.begin(), command.end());
    int outPipe[2];
    if (pipe2(outPipe, O_CLOEXEC) != 0) return -1;
    pid_t pid = spawnProcess(args, {}, {{outPipe[1], 1}});
    ::close(outPipe[1]);
    char buffer[4096];
    ssize_t n = 0;
    // The output is read to its end before the wait: a command that filled the pipe would block
    // forever if it were waited for first.
    while (pid > 0 && (n = read(outPipe[0], buffer, sizeof(buffer))) > 0) {
        if (out != nullptr) out->append(buffer, static_cast<size_t>(n));
    }
    ::close(outPipe[0]);
    if (pid <= 0) return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int runCommand(const std::vector<std::string>& argv, const std::vector<std::string>& extraEnv, std::string* err) {
    int errPipe[2];
    if (pipe2(errPipe, O_CLOEXEC) != 0) return -1;
    const int quiet = open("/dev/null", O_WRONLY | O_CLOEXEC);
    // When /dev/null cannot be opened, nothing is started and the pid of -1 leads through the
    // clean-up to the failure return.
    pid_t pid = quiet >= 0 ? spawnProcess(argv, extraEnv, {{errPipe[1], 2}, {quiet, 1}}) : -1;
    if (quiet >= 0) ::close(quiet);
    ::close(errPipe[1]);
    char buffer[4096];
    ssize_t n = 0;
    // Read even when the caller passes no string, so that a talkative command is not held up by a
    // full pipe.
    while (pid > 0 && (n = read(errPipe[0], buffer, sizeof(buffer))) > 0) {
        if (err != nullptr) err->append(buffer, static_cast<size_t>(n));
    }
    ::close(errPipe[0]);
    if (pid <= 0) return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    // A command killed by a signal gives -1, the same as one that could not be started.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Does not wait for the command; the caller gets the pid and has to reap it.
pid_t startCommand(const std::vector<std::string>& argv, const std::vector<std::string>& extraEnv) {
    return spawnProcess(argv, extraEnv);
}

std::vector<std::string> asNobody() {
    // The kernel clears the parent-death signal when a process changes its user, so setpriv has to
    // set it again, or the process could outlive the test. Root's supplementary groups are dropped
    // as well, since they would survive a change of uid and gid.
    return {"setpriv", "--pdeathsig", "KILL", "--reuid=65534", "--regid=65534", "--clear-groups"};
}

serviceRig::serviceRig() {
    if (!m_bus.ok()) {
        m_problem = "the private bus did not start: " + m_bus.problem();
        return;
    }
    for (const tempDir* folder : {&m_config, &m_logDir, &m_workDir}) {
        if (folder->path().empty()) {
            m_problem = folder->problem();
            return;
        }
    }
    m_log = std::make_unique<logSink>(m_logDir.file("log.sock"));
    if (!m_log->ok()) {
        m_problem = "the log socket could not be set up: " + m_log->problem();
        return;
    }
    m_client = std::make_unique<busClient>(m_bus.address());
    m_ok = m_client->ok();
    if (!m_ok) {
        // Whether the bus still runs, left for its destructor to reap.
        siginfo_t end{};
        // waitid also returns 0 while the bus still runs and then leaves si_pid at zero, so the
        // pid has to be compared as well.
        const bool ended = waitid(P_PID, static_cast<id_t>(m_bus.pid()), &end, WEXITED | WNOHANG | WNOWAIT) == 0 &&
                           end.si_pid == m_bus.pid();
        m_problem = "the first client could not connect: " + m_client->problem() + "; dbus-daemon " +
                    (ended ? "has ended" : "runs") + " and said: " + m_bus.said();
    }
}

serviceRig::~serviceRig() {
    // The daemon is stopped while the client is still connected, since the polite stop is a call
    // through it; the client is then closed before the bus goes away with the other members.
    stopDaemon();
    m_client.reset();
}

// A null text removes the file, so that a test can run the daemon without a configuration.
void serviceRig::writeConfig(const char* text) {
    std::string path = m_config.file(kConfigFile);
    if (text == nullptr) {
        unlink(path.c_str());
        return;
    }
    // Written beside the target and renamed over it, so a daemon reading at that moment finds
    // either the old or the new text, never half of one. The namespace binds the folder, not the
    // file, so the replacement shows up there too.
    std::string temporary = path + ".new";
    std::ofstream(temporary, std::ios::trunc) << text;
    std::rename(temporary.c_str(), path.c_str());
}

bool serviceRig::startDaemon(const std::vector<std::string>& wrapper) {
    // An earlier daemon has to be gone first, or its hold on the name would be taken for the new
    // one's success.
    stopDaemon();
    m_daemon = std::make_unique<daemonProcess>(m_bus.address(), m_config.path(), m_log->path(),
                                               m_workDir.path(), std::vector<std::string>{}, wrapper);
    if (!m_daemon->started()) return false;
    for (int waited = 0; waited < kNameWaitMs; waited += kPollMs) {
        if (m_client->serviceOnBus()) return true;
        // A daemon that has already ended will not take the name, so the rest of the wait is
        // spared.
        if (!m_daemon->running()) return false;
        sleepMs(kPollMs);
    }
    return false;
}

void serviceRig::stopDaemon() {
    if (!m_daemon) return;
    if (m_daemon->running()) {
        m_client->call("stopService", nullptr, 5000);
        // If the daemon neither obeys the call nor ends within this wait, the reset below destroys
        // daemonProcess, whose destructor kills and reaps it.
        m_daemon->waitExit(5000);
    }
    m_daemon.reset();
}

}  // namespace e2e
