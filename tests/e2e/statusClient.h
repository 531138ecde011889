// A bus client that also hears the service's status signals: every
// enrollStatusChanged, verifyStatusChanged and resetStatus the service sends
// is kept in arrival order. The signals are taken in as the connection reads
// them, so a reply this client receives comes after every signal the service
// sent before it.
#pragma once

#include <gio/gio.h>

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

#include "serviceRig.h"

namespace e2e {

// One status signal: its name and its (id, code, msg).
struct statusSignal {
    std::string member;
    std::string id;
    int32_t code = 0;
    std::string msg;

    bool operator==(const statusSignal& other) const {
        return member == other.member && id == other.id && code == other.code && msg == other.msg;
    }
};

std::ostream& operator<<(std::ostream& out, const statusSignal& signal);

class statusClient {
public:
    explicit statusClient(const std::string& address);
    ~statusClient();
    statusClient(const statusClient&) = delete;
    statusClient& operator=(const statusClient&) = delete;
    bool ok() const { return m_connection != nullptr && m_subscribed; }

    // Calls a method of the service; the message of a failure, or "OK" with
    // the reply's value in `value` (owned by the caller) when it is given.
    std::string call(const char* method, GVariant* parameters = nullptr, GVariant** value = nullptr,
                     int timeoutMs = 60000);

    // Every signal so far with this member name (all when null).
    std::vector<statusSignal> signals(const char* member = nullptr);
    // Waits until a signal with this member name satisfies `last`; the
    // signals with that name up to and including it, or all of them when
    // none came within the wait.
    std::vector<statusSignal> waitUntil(const char* member, const std::function<bool(const statusSignal&)>& last,
                                        int timeoutMs = 60000);
    // Waits until `count` signals with this member name have arrived.
    std::vector<statusSignal> waitForCount(const char* member, size_t count, int timeoutMs = 60000);
    void clear();

private:
    static GDBusMessage* filter(GDBusConnection* connection, GDBusMessage* message, gboolean incoming,
                                gpointer self);

    GDBusConnection* m_connection = nullptr;
    guint m_filter = 0;
    bool m_subscribed = false;
    std::mutex m_mutex;
    std::condition_variable m_arrived;
    std::vector<statusSignal> m_signals;
};

// Signal names and the final reports of each kind of capture.
constexpr const char* kEnrollSignal = "enrollStatusChanged";
constexpr const char* kVerifySignal = "verifyStatusChanged";
constexpr const char* kResetSignal = "resetStatus";

statusSignal enrollSignal(const std::string& id, int32_t code, const std::string& msg = "");
statusSignal verifySignal(const std::string& id, int32_t code, const std::string& msg = "");
statusSignal resetSignal(const std::string& id, int32_t code, const std::string& msg = "");
// "{\"progress\": n}" and "{\"subcode\": n}".
std::string progressMsg(int percent);
std::string subcodeMsg(int subcode);

}  // namespace e2e
