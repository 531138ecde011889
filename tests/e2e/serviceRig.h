// The daemon on a bus of its own: a private dbus-daemon configured like the
// system bus with the project's policy file, the real m7081d in a mount
// namespace where a temporary folder stands for /etc/kvz/m7081 and a socket
// of the test stands for /dev/log, and GDBus clients that call it. Nothing
// is created outside the test's temporary folders: in the namespace /dev and
// /etc are fresh tmpfs folders of links to the real entries.
#pragma once

#include <gio/gio.h>
#include <sys/types.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace e2e {

// Why the rig cannot run here, or empty when it can.
std::string missingPrerequisite();

// A value as a D-Bus address holds it ("unix:path=" + busAddressValue(path)):
// every byte other than [-0-9A-Za-z_/.\*] as %xx.
std::string busAddressValue(const std::string& value);

// A temporary folder (mode 0755), removed with its contents.
class tempDir {
public:
    explicit tempDir(const char* prefix);
    ~tempDir();
    tempDir(const tempDir&) = delete;
    tempDir& operator=(const tempDir&) = delete;
    // Empty when the folder could not be made (problem() says why).
    const std::string& path() const { return m_path; }
    std::string file(const std::string& name) const { return m_path + "/" + name; }
    const std::string& problem() const { return m_problem; }

private:
    std::string m_path;
    std::string m_problem;
};

// The system-log records the daemon writes, read from a datagram socket.
class logSink {
public:
    explicit logSink(std::string socketPath);
    ~logSink();
    logSink(const logSink&) = delete;
    logSink& operator=(const logSink&) = delete;
    bool ok() const { return m_fd >= 0; }
    // Why the socket could not be set up.
    const std::string& problem() const { return m_problem; }
    const std::string& path() const { return m_path; }
    std::vector<std::string> records();

private:
    void run();
    void drainLocked();
    std::string m_path;
    std::string m_problem;
    int m_fd = -1;
    int m_stopPipe[2] = {-1, -1};
    std::mutex m_mutex;
    std::vector<char> m_buffer = std::vector<char>(65536);
    std::vector<std::string> m_records;
    std::thread m_thread;
};

// A private bus daemon configured like the system bus.
class privateBus {
public:
    privateBus();
    ~privateBus();
    privateBus(const privateBus&) = delete;
    privateBus& operator=(const privateBus&) = delete;
    bool ok() const { return !m_address.empty(); }
    // Why the bus did not start: what dbus-daemon said, or more.
    const std::string& problem() const { return m_problem; }
    const std::string& address() const { return m_address; }
    pid_t pid() const { return m_pid; }
    const std::string& folder() const { return m_dir.path(); }
    // What dbus-daemon has said so far (its standard error).
    std::string said() const;

private:
    tempDir m_dir{"m7081-bus"};
    pid_t m_pid = -1;
    std::string m_address;
    std::string m_problem;
};

// The reply to one call: the out value, or the error's name and message.
struct callResult {
    GVariant* value = nullptr;  // owned; null for an error
    std::string errorName;
    std::string errorMessage;

    callResult() = default;
    callResult(callResult&& other) noexcept;
    callResult& operator=(callResult&& other) noexcept;
    ~callResult();
    bool ok() const { return value != nullptr; }
};

// One client connection to the bus.
class busClient {
public:
    explicit busClient(const std::string& address);
    ~busClient();
    busClient(const busClient&) = delete;
    busClient& operator=(const busClient&) = delete;
    bool ok() const { return m_connection != nullptr; }
    // Why the connection failed.
    const std::string& problem() const { return m_problem; }
    // Calls a method of the service's interface; `parameters` is floating or null.
    callResult call(const char* method, GVariant* parameters = nullptr, int timeoutMs = 20000);
    // Whether the service's name has an owner on the bus.
    bool serviceOnBus();
    // From now on, counts the bus's announcements that the service's name
    // got an owner (serviceOwnerChanges); false when the bus refused.
    bool watchServiceOwner();
    size_t serviceOwnerChanges() const { return m_ownerChanges.load(); }
    // Leaves the bus.
    void close();

private:
    static GDBusMessage* countOwnerChange(GDBusConnection* connection, GDBusMessage* message, gboolean incoming,
                                          gpointer self);

    GDBusConnection* m_connection = nullptr;
    std::string m_problem;
    guint m_filter = 0;
    std::atomic<size_t> m_ownerChanges{0};
};

// The real daemon, started in its own mount namespace.
class daemonProcess {
public:
    // `configDir` stands for /etc/kvz/m7081, `logSocket` for /dev/log;
    // `workDir` holds the namespace's views of the real /dev and /etc.
    // `extraEnv` entries are NAME=VALUE; `wrapper` runs the daemon.
    daemonProcess(const std::string& busAddress, const std::string& configDir, const std::string& logSocket,
                  const std::string& workDir,
                  const std::vector<std::string>& extraEnv = {}, const std::vector<std::string>& wrapper = {});
    ~daemonProcess();
    daemonProcess(const daemonProcess&) = delete;
    daemonProcess& operator=(const daemonProcess&) = delete;
    bool started() const { return m_pid > 0; }
    // The daemon's process id (the namespace tools exec it in place).
    pid_t pid() const { return m_pid; }
    // Waits until the process ends; its exit code, or -1 (killed, still
    // running after the wait, or not started). -2 + signal for a signal.
    int waitExit(int timeoutMs);
    bool running();
    // Sends the daemon a signal (as systemd's stop sends SIGTERM).
    bool sendSignal(int signalNumber);

private:
    pid_t m_pid = -1;
    int m_status = -1;
    bool m_reaped = false;
};

// Runs `command` in a mount namespace like the daemon's (configDir at
// /etc/kvz/m7081, logSocket at /dev/log) and returns its exit code; its
// standard output goes to `out`.
int runInNamespace(const std::string& configDir, const std::string& logSocket, const std::string& workDir,
                   const std::vector<std::string>& command, std::string* out);

// Runs a command and returns its exit code; its standard error goes to `err`.
int runCommand(const std::vector<std::string>& argv, const std::vector<std::string>& extraEnv, std::string* err);

// Starts a command as the rig starts its children, which end with the test
// process; its process id, or -1.
pid_t startCommand(const std::vector<std::string>& argv, const std::vector<std::string>& extraEnv = {});

// The command that runs a program as nobody (uid and gid 65534, no other
// groups): put it before the program's own. The kernel clears a process's
// death signal when its user changes: the command asks for it again after
// the change, so that the program still ends with the test process.
std::vector<std::string> asNobody();

// The whole rig: bus, log sink, configuration folder, daemon, first client.
class serviceRig {
public:
    serviceRig();
    ~serviceRig();
    serviceRig(const serviceRig&) = delete;
    serviceRig& operator=(const serviceRig&) = delete;

    // Writes the configuration file (or removes it for null).
    void writeConfig(const char* text);
    // Starts the daemon (through `wrapper`, e.g. env with the emulated-device
    // preload) and waits until it owns its name.
    bool startDaemon(const std::vector<std::string>& wrapper = {});
    // Stops the daemon (stopService, then a kill if it hangs).
    void stopDaemon();
    // Runs another program where the daemon would run (runInNamespace).
    int runBesideDaemon(const std::vector<std::string>& command, std::string* out) {
        return runInNamespace(m_config.path(), m_log->path(), m_workDir.path(), command, out);
    }

    bool ok() const { return m_ok; }
    // Why the rig could not be set up (empty once it is).
    const std::string& problem() const { return m_problem; }
    const std::string& busAddress() const { return m_bus.address(); }
    pid_t busPid() const { return m_bus.pid(); }
    const std::string& busFolder() const { return m_bus.folder(); }
    const std::string& configDir() const { return m_config.path(); }
    const std::string& workDir() const { return m_workDir.path(); }
    daemonProcess* daemon() { return m_daemon.get(); }
    busClient& client() { return *m_client; }
    logSink& log() { return *m_log; }

private:
    privateBus m_bus;
    tempDir m_config{"m7081-etc"};
    tempDir m_logDir{"m7081-log"};
    tempDir m_workDir{"m7081-ns"};
    std::unique_ptr<logSink> m_log;
    std::unique_ptr<daemonProcess> m_daemon;
    std::unique_ptr<busClient> m_client;
    bool m_ok = false;
    std::string m_problem;
};

}  // namespace e2e
