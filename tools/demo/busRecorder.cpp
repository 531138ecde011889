/*
 * Drives a private GLib main context by hand so that one thread can call the service and collect
 * its signals. The constructor makes that context the thread's default, connect() subscribes
 * onSignal on it, and call() starts an asynchronous request that onReply answers. Callbacks run
 * while a method turns the context, so signals join m_signals during call(), waitFor() and
 * drain(), and stay queued in between. connect() has to succeed before call(), which uses
 * m_connection unchecked. Each record is printed through note(), which gives calls, replies and
 * signals one time axis.
 */
#include "busRecorder.h"

#include <cstdio>
#include <cstring>
#include <utility>

namespace demo {
namespace {

constexpr const char* kService = "com.kvz.m7081";
constexpr const char* kPath = "/com/kvz/m7081";
constexpr const char* kInterface = "com.kvz.m7081.fprint";

// Shared by call(), on whose stack it lives, and onReply, which fills it. Once done is true,
// either value or error is set, and call() owns whichever it is.
struct pendingCall {
    bool done = false;
    GVariant* value = nullptr;
    GError* error = nullptr;
};

// The number after `key` in a one-member JSON message, if there is one.
std::optional<long> numberIn(const std::string& msg, const char* key) {
    // The search finds the bare key, so the scan starts at the key's closing quote. In
    // {"progress": 40} the text left after the key is ": 40} and the result is 40. The blank in
    // the format also matches no blank at all. A key followed by anything but a number gives
    // nullopt.
    const size_t at = msg.find(key);
    if (at == std::string::npos) return std::nullopt;
    long value = 0;
    if (std::sscanf(msg.c_str() + at + std::strlen(key), "\": %ld", &value) != 1) return std::nullopt;
    return value;
}

// The out values of a reply, "ok" for an empty one.
std::string shownValue(GVariant* value) {
    if (value == nullptr || g_variant_n_children(value) == 0) return "ok";
    std::string text;
    for (gsize i = 0; i < g_variant_n_children(value); ++i) {
        GVariant* child = g_variant_get_child_value(value, i);
        const bool emptyArray = g_variant_is_container(child) && g_variant_n_children(child) == 0;
        // Both branches yield memory from GLib's allocator, so the one g_free below fits either.
        gchar* printed = emptyArray ? g_strdup("[]") : g_variant_print(child, FALSE);
        if (!text.empty()) text += ", ";
        text += printed;
        g_free(printed);
        g_variant_unref(child);
    }
    return text;
}

}  // namespace

// The source is left with a null value, so only one of the two destructors drops the reference.
callReply::callReply(callReply&& other) noexcept
    : ok(other.ok), value(std::exchange(other.value, nullptr)), error(std::move(other.error)) {}

callReply& callReply::operator=(callReply&& other) noexcept {
    // Without this check a self-move would release the value and then keep the pointer to it.
    if (this != &other) {
        if (value != nullptr) g_variant_unref(value);
        ok = other.ok;
        value = std::exchange(other.value, nullptr);
        error = std::move(other.error);
    }
    return *this;
}

callReply::~callReply() {
    if (value != nullptr) g_variant_unref(value);
}

busRecorder::busRecorder() : m_start(std::chrono::steady_clock::now()) {
    m_context = g_main_context_new();
    // GDBus delivers signals and replies to the context that is the thread's default when the
    // subscription or call is made. It therefore has to be pushed before connect(), and the object
    // must be destroyed on the thread that built it, since the destructor pops it.
    g_main_context_push_thread_default(m_context);
}

busRecorder::~busRecorder() {
    if (m_connection != nullptr) {
        if (m_subscription != 0) g_dbus_connection_signal_unsubscribe(m_connection, m_subscription);
        g_object_unref(m_connection);
    }
    // Let the unsubscription's clean-up run before the context goes.
    while (g_main_context_iteration(m_context, FALSE)) {
    }
    g_main_context_pop_thread_default(m_context);
    g_main_context_unref(m_context);
}

bool busRecorder::connect(std::string* error) {
    GError* failure = nullptr;
    m_connection = g_bus_get_sync(G_BUS_TYPE_SYSTEM, nullptr, &failure);
    if (m_connection == nullptr) {
        if (error != nullptr) *error = failure != nullptr ? failure->message : "no system bus";
        g_clear_error(&failure);
        return false;
    }
    // The filter is interface and path; the signal's name is left open, so onSignal sees the
    // interface's other signals too and sorts them by argument type.
    m_subscription = g_dbus_connection_signal_subscribe(m_connection, nullptr, kInterface, nullptr, kPath, nullptr,
                                                        G_DBUS_SIGNAL_FLAGS_NONE, onSignal, this, nullptr);
    return true;
}

callReply busRecorder::call(const char* method, GVariant* parameters, const std::string& shown, int timeoutMs) {
    note("call", std::string(method) + "(" + shown + ")");
    ++m_calls;
    pendingCall pending;
    // pending is on this stack frame, so the function must not return before onReply has run.
    // timeoutMs bounds that wait, as an expired call also ends in onReply, with an error.
    g_dbus_connection_call(m_connection, kService, kPath, kInterface, method, parameters, nullptr,
                           G_DBUS_CALL_FLAGS_NONE, timeoutMs, nullptr, onReply, &pending);
    while (!pending.done) iterate();

    callReply reply;
    if (pending.error != nullptr) {
        // The name has to be read before the next line strips it from the message.
        // "GDBus.Error:org.freedesktop.DBus.Error.AccessDenied: text" ends up as
        // "org.freedesktop.DBus.Error.AccessDenied: text". A local failure has no remote name and
        // keeps its message alone.
        gchar* remote = g_dbus_error_get_remote_error(pending.error);
        g_dbus_error_strip_remote_error(pending.error);
        reply.error = pending.error->message;
        // The service's own failures carry only the code's name; errors of
        // the bus (access denied, no such name) keep their error name.
        if (remote != nullptr && !g_str_has_prefix(remote, "org.gtk.GDBus.UnmappedGError.")) {
            reply.error = std::string(remote) + ": " + reply.error;
        }
        g_free(remote);
        g_error_free(pending.error);
        ++m_failedCalls;
        note("error", std::string(method) + " -> " + reply.error);
        return reply;
    }
    reply.ok = true;
    // The reference passes to reply, whose destructor releases it.
    reply.value = pending.value;
    note("reply", std::string(method) + " -> " + shownValue(reply.value));
    return reply;
}

std::optional<statusSignal> busRecorder::waitFor(const std::string& name,
                                                 const std::function<bool(const statusSignal&)>& final,
                                                 std::chrono::milliseconds timeout, size_t from) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // Signals already recorded are looked at before the clock, so one that came in during the
    // preceding call() is found even with a zero timeout. seen moves on, so final judges each
    // signal once. The result is a copy, because m_signals may reallocate as it grows.
    for (size_t seen = from;;) {
        for (; seen < m_signals.size(); ++seen) {
            if (m_signals[seen].name == name && final(m_signals[seen])) return m_signals[seen];
        }
        if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
        iterate();
    }
}

void busRecorder::drain(std::chrono::milliseconds time) {
    const auto deadline = std::chrono::steady_clock::now() + time;
    while (std::chrono::steady_clock::now() < deadline) iterate();
}

void busRecorder::note(const char* tag, const std::string& text) {
    std::printf("%8.3f  %-7s %s\n", seconds(), tag, text.c_str());
    std::fflush(stdout);
}

void busRecorder::onSignal(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* signal,
                           GVariant* parameters, gpointer self) {
    auto* recorder = static_cast<busRecorder*>(self);
    // g_variant_get below needs exactly this type; a signal of another shape is neither kept nor
    // printed.
    if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(sis)"))) return;
    statusSignal status;
    status.name = signal;
    const gchar* id = nullptr;
    const gchar* msg = nullptr;
    // The & forms borrow strings that belong to parameters, hence the copies into status before
    // returning.
    g_variant_get(parameters, "(&si&s)", &id, &status.code, &msg);
    status.id = id;
    status.msg = msg;
    recorder->m_signals.push_back(status);
    recorder->note("signal", status.name + "(\"" + status.id + "\", " + std::to_string(status.code) + ", '" +
                                 status.msg + "')  " + meaningOf(status));
}

void busRecorder::onReply(GObject* source, GAsyncResult* result, gpointer data) {
    auto* pending = static_cast<pendingCall*>(data);
    pending->value = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &pending->error);
    pending->done = true;
}

void busRecorder::iterate() {
    // Wakes at least every 50 ms so that deadlines are kept.
    GSource* tick = g_timeout_source_new(50);
    g_source_set_callback(tick, [](gpointer) -> gboolean { return G_SOURCE_REMOVE; }, nullptr, nullptr);
    // Attached to m_context by hand, since g_timeout_add would use the global default context,
    // which nobody turns here.
    g_source_attach(tick, m_context);
    // Blocks until some source is ready, which may be the tick alone, so callers test their own
    // condition again after each round.
    g_main_context_iteration(m_context, TRUE);
    // Removes a tick that has not fired yet; otherwise every round ended by a signal would leave
    // one behind.
    g_source_destroy(tick);
    g_source_unref(tick);
}

double busRecorder::seconds() const {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - m_start).count();
}

std::string meaningOf(const statusSignal& signal) {
    const auto subcode = numberIn(signal.msg, "subcode");
    // A missing subcode counts as 0 and falls through to the general text. A subcode's meaning
    // depends on name and code: for enrollStatusChanged, subcode 2 is "finger already enrolled"
    // under code 1 but "bad image" under code 3.
    const long sub = subcode.value_or(0);
    if (signal.name == "enrollStatusChanged") {
        switch (signal.code) {
        case 0: return "enrolment done";
        case 1:
            return sub == 4   ? "enrolment failed: storage full"
                   : sub == 3 ? "enrolment failed: cancelled"
                   : sub == 2 ? "enrolment failed: finger already enrolled"
                              : "enrolment failed";
        case 2: return "progress " + std::to_string(numberIn(signal.msg, "progress").value_or(0)) + " %";
        case 3:
            return sub == 5   ? "press rejected: only part of the finger"
                   : sub == 2 ? "press rejected: bad image"
                   : sub == 3 ? "press rejected: too like an earlier press"
                              : "press rejected";
        case 4: return "communication failure";
        default: return "unknown code";
        }
    }
    if (signal.name == "verifyStatusChanged") {
        switch (signal.code) {
        case 0: return "finger matched";
        case 1: return "no match";
        case 2: return "verification failed";
        case 3: return sub == 2 ? "press rejected: partial or redundant" : "press rejected: no finger or bad image";
        case 4: return "communication failure";
        default: return "unknown code";
        }
    }
    if (signal.name == "resetStatus") {
        switch (signal.code) {
        case 0: return "reset done";
        case 1: return "reset failed";
        case 3: return "communication failure";
        default: return "unknown code";
        }
    }
    // A signal of another name is still logged, just with no meaning after it.
    return "";
}

}  // namespace demo
