// The device side of the message channel: a Unix SEQPACKET socket at a
// temporary path, where a simulated device takes each message the library
// sends and answers with the messages its handler returns (none, one or
// several, queued in order) to the client that sent it. Several clients may
// be connected at once, each with its own socket; a served thread of its
// own. Faults: the answers to the next message come late (without holding up
// the messages after it) or never, or the device hangs up on the next
// message or at once. A device may take time over each answer.
#pragma once

#include <atomic>
#include <chrono>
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
    // From now on a late answer holds up the later answers on its client's
    // connection, as a device that answers its commands in order does.
    void keepAnswersInOrder();
    // The next message is taken and the connection closed without an answer.
    void hangUpOnNext();
    // The next message is taken and never answered.
    void loseNextAnswer();
    // Each message is answered only after this long (one at a time).
    void takeTimePerAnswer(std::chrono::milliseconds time);

private:
    void serve();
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
    bool m_inOrder = false;
    // Answers held up behind a late one, per client (in order mode).
    std::map<int, std::vector<Bytes>> m_heldUp;
    std::atomic<size_t> m_connections{0};
    mutable std::mutex m_mutex;
    std::vector<Bytes> m_received;
    std::chrono::milliseconds m_lateBy{0};
    bool m_hangUpOnNext = false;
    bool m_loseNext = false;
    std::chrono::milliseconds m_timePerAnswer{0};
    std::vector<std::thread> m_late;  // senders of late answers
    std::thread m_thread;
};

}  // namespace simbridge
