// The device side of the message channel: a Unix SEQPACKET socket at a
// temporary path, where a simulated device takes each message the library
// sends and answers with the messages its handler returns (none, one or
// several, queued in order). One client at a time; a served thread of its
// own.
#pragma once

#include <atomic>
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
    // A message the device sends now, unasked (once a client is there).
    void send(const Bytes& message);

private:
    void serve();

    Handler m_handler;
    std::string m_dir;
    std::string m_path;
    int m_listen = -1;
    int m_wake[2] = {-1, -1};
    std::atomic<int> m_client{-1};
    mutable std::mutex m_mutex;
    std::vector<Bytes> m_received;
    std::thread m_thread;
};

}  // namespace simbridge
