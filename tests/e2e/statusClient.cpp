/*
 * Opens its own connection to a message bus, records the matching signals that arrive on it and
 * makes blocking method calls over it. GDBus runs the filter on its own worker thread, which
 * appends to a list under the mutex and wakes the waiting methods. Queries and waits hold the same
 * mutex and hand back copies, so a result doesn't change as more signals arrive. Failure to
 * connect or subscribe is not thrown, so ok() has to be checked after construction.
 */
#include "statusClient.h"

#include <chrono>
#include <cstring>

namespace e2e {
namespace {

constexpr const char* kBusName = "com.kvz.m7081";
constexpr const char* kObjectPath = "/com/kvz/m7081";
constexpr const char* kInterface = "com.kvz.m7081.fprint";

}  // namespace

std::ostream& operator<<(std::ostream& out, const statusSignal& signal) {
    return out << signal.member << "(\"" << signal.id << "\", " << signal.code << ", '" << signal.msg << "')";
}

statusClient::statusClient(const std::string& address) {
    GError* error = nullptr;
    // The message-bus flag makes GDBus register with the bus daemon by its Hello call. The
    // connection is private to this object, so closing it in the destructor cuts off no other
    // user.
    m_connection = g_dbus_connection_new_for_address_sync(
        address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    if (error != nullptr) g_error_free(error);
    if (m_connection == nullptr) return;
    // The filter goes in before the match rule, so a signal routed as soon as the rule takes
    // effect already finds it in place.
    m_filter = g_dbus_connection_add_filter(m_connection, filter, this, nullptr);
    std::string rule = std::string("type='signal',interface='") + kInterface + "'";
    // A bus delivers broadcast signals only to connections with a matching rule. Without a reply
    // m_subscribed stays false and ok() fails, although call() can still be used.
    GVariant* reply = g_dbus_connection_call_sync(m_connection, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", "AddMatch", g_variant_new("(s)", rule.c_str()),
                                                  nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    if (reply != nullptr) {
        m_subscribed = true;
        g_variant_unref(reply);
    }
}

statusClient::~statusClient() {
    if (m_connection == nullptr) return;
    g_dbus_connection_remove_filter(m_connection, m_filter);
    g_dbus_connection_close_sync(m_connection, nullptr, nullptr);
    g_object_unref(m_connection);
}

// Each path returns the message, which hands its ownership back to GDBus. Returning null would
// drop it, and replies pass through here as well.
GDBusMessage* statusClient::filter(GDBusConnection*, GDBusMessage* message, gboolean incoming, gpointer self) {
    if (!incoming || g_dbus_message_get_message_type(message) != G_DBUS_MESSAGE_TYPE_SIGNAL) return message;
    const char* interface = g_dbus_message_get_interface(message);
    const char* member = g_dbus_message_get_member(message);
    GVariant* body = g_dbus_message_get_body(message);
    // The exact type check must come before the unpacking below, because g_variant_get requires a
    // format that fits the value.
    if (interface == nullptr || member == nullptr || body == nullptr || std::strcmp(interface, kInterface) != 0 ||
        !g_variant_is_of_type(body, G_VARIANT_TYPE("(sis)"))) {
        return message;
    }
    statusSignal signal;
    signal.member = member;
    const char* id = nullptr;
    const char* msg = nullptr;
    // The & forms borrow pointers into the body, so nothing is freed here and the strings are
    // copied while the message is still held.
    g_variant_get(body, "(&si&s)", &id, &signal.code, &msg);
    signal.id = id;
    signal.msg = msg;
    auto* client = static_cast<statusClient*>(self);
    {
        std::lock_guard<std::mutex> lock(client->m_mutex);
        client->m_signals.push_back(std::move(signal));
    }
    client->m_arrived.notify_all();
    return message;
}

std::string statusClient::call(const char* method, GVariant* parameters, GVariant** value, int timeoutMs) {
    // Cleared first, so that the caller finds null after each kind of failure.
    if (value != nullptr) *value = nullptr;
    if (m_connection == nullptr) {
        // No message will take over the parameters here. Sinking and then releasing frees a
        // floating value, and leaves a reference the caller already owns untouched.
        if (parameters != nullptr) g_variant_unref(g_variant_ref_sink(parameters));
        return "no connection";
    }
    GDBusMessage* message = g_dbus_message_new_method_call(kBusName, kObjectPath, kInterface, method);
    if (parameters != nullptr) g_dbus_message_set_body(message, parameters);
    GError* error = nullptr;
    // An error sent by the service comes back as a reply message, handled below; null means that
    // no reply came, for example on a timeout.
    GDBusMessage* reply = g_dbus_connection_send_message_with_reply_sync(
        m_connection, message, G_DBUS_SEND_MESSAGE_FLAGS_NONE, timeoutMs, nullptr, nullptr, &error);
    g_object_unref(message);
    if (reply == nullptr) {
        std::string text = std::string("no reply: ") + (error != nullptr ? error->message : "");
        if (error != nullptr) g_error_free(error);
        return text;
    }
    std::string result = "OK";
    GVariant* body = g_dbus_message_get_body(reply);
    if (g_dbus_message_get_message_type(reply) == G_DBUS_MESSAGE_TYPE_ERROR) {
        result = "error without text";
        if (body != nullptr && g_variant_is_of_type(body, G_VARIANT_TYPE("(s)"))) {
            const char* text = nullptr;
            g_variant_get(body, "(&s)", &text);
            result = text;
        }
    } else if (value != nullptr) {
        *value = body != nullptr ? g_variant_ref(body) : g_variant_ref_sink(g_variant_new("()"));
    }
    // The body belongs to the reply, so the error text is copied and the value given its own
    // reference before this release. A reply without a body yields an empty tuple, so `value` is
    // not null after "OK".
    g_object_unref(reply);
    return result;
}

std::vector<statusSignal> statusClient::signals(const char* member) {
    std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<statusSignal> out;
    for (const statusSignal& signal : m_signals) {
        if (member == nullptr || signal.member == member) out.push_back(signal);
    }
    return out;
}

std::vector<statusSignal> statusClient::waitUntil(const char* member,
                                                  const std::function<bool(const statusSignal&)>& last,
                                                  int timeoutMs) {
    std::unique_lock<std::mutex> lock(m_mutex);
    std::vector<statusSignal> out;
    // Rebuilds the result from the start of the list at each check. With verify 1, enroll 0,
    // verify 2 stored and `last` asking for code 2 under the verify name, it collects verify 1 and
    // verify 2, then stops. The mutex is held while `last` runs, so `last` must not call this
    // client's locking methods.
    auto done = [&] {
        out.clear();
        for (const statusSignal& signal : m_signals) {
            if (signal.member != member) continue;
            out.push_back(signal);
            if (last(signal)) return true;
        }
        return false;
    };
    // The condition is tested before sleeping and once more at the timeout, so signals already
    // stored count and `out` is up to date either way.
    m_arrived.wait_for(lock, std::chrono::milliseconds(timeoutMs), done);
    return out;
}

std::vector<statusSignal> statusClient::waitForCount(const char* member, size_t count, int timeoutMs) {
    std::unique_lock<std::mutex> lock(m_mutex);
    std::vector<statusSignal> out;
    auto done = [&] {
        out.clear();
        for (const statusSignal& signal : m_signals) {
            if (signal.member == member) out.push_back(signal);
        }
        // The result can hold more than `count` signals; fewer means the wait ran out. A count of
        // zero returns at once.
        return out.size() >= count;
    };
    m_arrived.wait_for(lock, std::chrono::milliseconds(timeoutMs), done);
    return out;
}

// The waits also look at old signals, so a test that reuses a member name clears the list before
// the action it wants to observe.
void statusClient::clear() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_signals.clear();
}

statusSignal enrollSignal(const std::string& id, int32_t code, const std::string& msg) {
    return {kEnrollSignal, id, code, msg};
}
statusSignal verifySignal(const std::string& id, int32_t code, const std::string& msg) {
    return {kVerifySignal, id, code, msg};
}
statusSignal resetSignal(const std::string& id, int32_t code, const std::string& msg) {
    return {kResetSignal, id, code, msg};
}
// Signals are compared by their exact text, so the space after the colon matters: 40 gives
// {"progress": 40}.
std::string progressMsg(int percent) { return "{\"progress\": " + std::to_string(percent) + "}"; }
std::string subcodeMsg(int subcode) { return "{\"subcode\": " + std::to_string(subcode) + "}"; }

}  // namespace e2e
