// The device side of the message channel: a Unix SEQPACKET socket at a
// temporary path, where a simulated device takes each message the library
// sends and answers with the messages its handler returns (none, one or
// several, queued in order) to the client that sent it. Several clients may
// be connected at once, each with its own socket; a served thread of its
// own. Faults: the answers to the next message come late (without holding up
// the messages after it), or are held back until the caller has given up on
// them, or never come, or the device hangs up on the next message or at once.
// A device may take time over each answer.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace simbridge {

using Bytes = std::vector<uint8_t>;
using Handler = std::function<std::vector<Bytes>(const Bytes& request)>;

class MessageBridge {
public:
    explicit MessageBridge(Handler handler);
    ~MessageBridge();

    MessageBridge(const MessageBridge&) = delete;
    MessageBridge& operator=(const MessageBridge&) = delete;

    // The socket path: the device name the library connects to.
    const std::string& path() const { return m_path; }
    // Every message received, in order.
    std::vector<Bytes> received() const;
    // Clients accepted so far.
    size_t connections() const { return m_connections.load(); }
    // A message the device sends now, unasked, to the client accepted last
    // (once a client is there).
    void send(const Bytes& message);
    // The answers to the next message are sent only after this delay.
    void answerNextLate(std::chrono::milliseconds delay);
    // The answers to the next message are held back, as by a device that
    // answers late and in order: they go once another client has sent a
    // message since (so their caller has given up on them) and notBefore has
    // passed, or at once when their own client sends its next message,
    // before that message's answers. Driven by those events, not by how fast
    // the threads run; heldAnswersSent says when each went.
    void holdNextAnswers(std::chrono::steady_clock::time_point notBefore);
    // When the answers held so far went, in the order they were held; a
    // default time point for those still held.
    std::vector<std::chrono::steady_clock::time_point> heldAnswersSent() const;
    // The next message is taken and the connection closed without an answer.
    void hangUpOnNext();
    // The next message is taken and never answered.
    void loseNextAnswer();
    // Each message is answered only after this long (one at a time).
    void takeTimePerAnswer(std::chrono::milliseconds time);

private:
    // Answers held back for one client.
    struct Held {
        int client;
        std::vector<Bytes> answers;
        std::chrono::steady_clock::time_point notBefore;
        bool callerGaveUp = false;
        size_t index;  // in m_heldSent
    };

    void serve();
    // Sends the answers held at position `at`, and notes when (m_mutex held).
    void releaseLocked(std::vector<Held>::iterator at);
    // Sends held answers once their caller gave up and their time came.
    void releaseHeld();
    // Handles what arrived from one client; false when it is gone.
    bool serveClient(int client, Bytes& buffer);
    // Sends to the client, if it is still connected.
    void sendTo(int client, const Bytes& message);
    void sendLocked(int client, const Bytes& message);  // m_mutex held
    void closeClient(int client);

    Handler m_handler;
    std::string m_dir;
    std::string m_path;
    int m_listen = -1;
    int m_wake[2] = {-1, -1};
    std::atomic<int> m_client{-1};  // the client accepted last
    std::vector<int> m_clients;     // connected, under m_mutex
    std::atomic<size_t> m_connections{0};
    mutable std::mutex m_mutex;
    std::vector<Bytes> m_received;
    std::chrono::milliseconds m_lateBy{0};
    bool m_hangUpOnNext = false;
    bool m_loseNext = false;
    std::chrono::milliseconds m_timePerAnswer{0};
    std::vector<std::thread> m_late;  // senders of late answers
    // Held answers (under m_mutex), and their sender, started with the first.
    bool m_holdNext = false;
    std::chrono::steady_clock::time_point m_holdNotBefore;
    std::vector<Held> m_held;
    std::vector<std::chrono::steady_clock::time_point> m_heldSent;
    std::condition_variable m_heldChanged;
    bool m_stopping = false;
    std::thread m_releaser;
    std::thread m_thread;
};

}  // namespace simbridge
