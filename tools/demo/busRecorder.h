// A bus client of the fingerprint service that prints every call, every
// reply and every signal of the service's interface as it arrives, with the
// time since the client started, and keeps them for a summary.
#pragma once

#include <gio/gio.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace demo {

// One status signal: enrollStatusChanged, verifyStatusChanged or resetStatus.
struct statusSignal {
    std::string name;
    std::string id;
    int32_t code = 0;
    std::string msg;
};

// The answer to one call: its out value (owned, may be null for an empty
// reply), or the error's message (the name of the service's return code).
struct callReply {
    bool ok = false;
    GVariant* value = nullptr;
    std::string error;

    callReply() = default;
    callReply(const callReply&) = delete;
    callReply& operator=(const callReply&) = delete;
    callReply(callReply&& other) noexcept;
    callReply& operator=(callReply&& other) noexcept;
    ~callReply();
};

class busRecorder {
public:
    busRecorder();
    ~busRecorder();
    busRecorder(const busRecorder&) = delete;
    busRecorder& operator=(const busRecorder&) = delete;

    // Connects to the system bus (DBUS_SYSTEM_BUS_ADDRESS when set) and
    // listens to the service's signals.
    bool connect(std::string* error);

    // Calls a method of com.kvz.m7081.fprint and waits for the answer while
    // printing the signals that arrive meanwhile. `shown` is the argument
    // text printed with the call; `parameters` may be floating or null.
    callReply call(const char* method, GVariant* parameters, const std::string& shown, int timeoutMs = 60000);

    // Waits until a signal of `name` for which `final` is true is among the
    // signals from position `from` on (see signals()), or until the time
    // runs out; returns it.
    std::optional<statusSignal> waitFor(const std::string& name, const std::function<bool(const statusSignal&)>& final,
                                        std::chrono::milliseconds timeout, size_t from);
    // Lets the signals that are on their way arrive for a while.
    void drain(std::chrono::milliseconds time);

    // A line of the demo's own, in the same timeline.
    void note(const char* tag, const std::string& text);

    const std::vector<statusSignal>& signals() const { return m_signals; }
    size_t calls() const { return m_calls; }
    size_t failedCalls() const { return m_failedCalls; }

private:
    static void onSignal(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* signal,
                         GVariant* parameters, gpointer self);
    static void onReply(GObject* source, GAsyncResult* result, gpointer pending);
    void iterate();
    double seconds() const;

    GMainContext* m_context = nullptr;
    GDBusConnection* m_connection = nullptr;
    guint m_subscription = 0;
    std::chrono::steady_clock::time_point m_start;
    std::vector<statusSignal> m_signals;
    size_t m_calls = 0;
    size_t m_failedCalls = 0;
};

// What a status signal's code means, by the service's tables.
std::string meaningOf(const statusSignal& signal);

}  // namespace demo
