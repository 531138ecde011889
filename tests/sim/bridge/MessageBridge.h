// The device side of the message channel: a Unix SEQPACKET socket at a
// temporary path (in a folder of its own inside TMPDIR), where a simulated
// device takes each message the library sends and answers with the messages
// its handler returns (none, one or several, queued in order) to the client
// that sent it. Several clients may be connected at once, each with its own
// socket; a served thread of its own. Faults: the answers to the next message come late (without holding up
// the messages after it), or are held back until the test lets them go, or
// never come, or the device hangs up on the next message or at once.
// A device may take time over each answer.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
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
    // Waits until the late answers asked for so far have been sent (the
    // device's own record, however long its sender or the serving thread
    // was held up); false if some are still to go after `limit`.
    bool waitForLateAnswers(std::chrono::milliseconds limit) const;
    // From now on the answers to each message are held back, as by a
    // device that answers late, until releaseHeld names them.
    void holdAnswers();
    // No more answers are held but those for `request` (also where it has
    // yet to be read): they go at `at`, or at once ahead of the answers to
    // their client's next message if that comes first. Driven by the test's
    // events, not by how fast the threads run; heldAnswers says when and how
    // each went.
    void releaseHeld(const Bytes& request, std::chrono::steady_clock::time_point at);
    struct HeldAnswer {
        Bytes request;
        // When it went; a default time point while it is still held.
        std::chrono::steady_clock::time_point sent;
        // It went ahead of its client's next message.
        bool pushed = false;
    };
    // The answers held so far, in the order they were held.
    std::vector<HeldAnswer> heldAnswers() const;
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
        std::chrono::steady_clock::time_point at;  // when they go
        size_t index;                              // in m_heldAnswers
    };

    void serve();
    // Sends the answers held at `held` and notes when and how (m_mutex held).
    void releaseLocked(std::vector<Held>::iterator held, bool pushed);
    // Sends held answers when their time comes.
    void releaseWhenDue();
    // Handles what arrived from one client; false when it is gone.
    bool serveClient(int client, Bytes& buffer);
    // Sends to the client, if it is still connected.
    void sendTo(int client, const Bytes& message);
    void sendLocked(int client, const Bytes& message);  // m_mutex held
    void closeClient(int client);
    // Removes the socket and its folder.
    void removeFolder();

    Handler m_handler;
    std::string m_dir;
    int m_dirLock = -1;  // held while the bridge lives (m7081test::MakeHeldFolder)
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
    // Late answers taken and not yet sent (under m_mutex).
    size_t m_lateOnTheirWay = 0;
    mutable std::condition_variable m_lateSent;
    // Held answers (under m_mutex), and their sender, started with holding.
    bool m_holding = false;
    std::map<Bytes, std::chrono::steady_clock::time_point> m_releaseAt;  // by request
    std::vector<Held> m_held;
    std::vector<HeldAnswer> m_heldAnswers;
    std::condition_variable m_heldChanged;
    bool m_stopping = false;
    std::thread m_releaser;
    std::thread m_thread;
};

}  // namespace simbridge
