#include "bridge/MessageBridge.h"

#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>

namespace simbridge {

namespace {
// Largest message the device takes (two SAFE frame units and more).
constexpr size_t kMaxMessage = 128 * 1024;
}  // namespace

MessageBridge::MessageBridge(Handler handler) : m_handler(std::move(handler)) {
    char dir[] = "/tmp/m7081-bridge-XXXXXX";
    if (mkdtemp(dir) == nullptr) throw std::runtime_error("mkdtemp");
    m_dir = dir;
    m_path = m_dir + "/device";
    m_listen = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, m_path.c_str(), sizeof(address.sun_path) - 1);
    if (m_listen < 0 || bind(m_listen, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
        listen(m_listen, 1) != 0 || pipe(m_wake) != 0) {
        throw std::runtime_error("bridge socket");
    }
    m_thread = std::thread([this] { serve(); });
}

MessageBridge::~MessageBridge() {
    const char stop = 0;
    (void)!write(m_wake[1], &stop, 1);
    m_thread.join();
    for (std::thread& late : m_late) late.join();
    if (m_client >= 0) close(m_client);
    close(m_listen);
    close(m_wake[0]);
    close(m_wake[1]);
    unlink(m_path.c_str());
    rmdir(m_dir.c_str());
}

std::vector<Bytes> MessageBridge::received() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_received;
}

void MessageBridge::send(const Bytes& message) {
    // A client that has just connected may not be accepted yet.
    for (int i = 0; i < 2000 && m_client < 0; ++i) usleep(1000);
    const int client = m_client;
    if (client >= 0) (void)!::send(client, message.data(), message.size(), MSG_NOSIGNAL);
}

void MessageBridge::answerNextLate(std::chrono::milliseconds delay) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_lateBy = delay;
}

void MessageBridge::hangUpOnNext() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_hangUpOnNext = true;
}

void MessageBridge::loseNextAnswer() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_loseNext = true;
}

void MessageBridge::takeTimePerAnswer(std::chrono::milliseconds time) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_timePerAnswer = time;
}

void MessageBridge::serve() {
    Bytes buffer(kMaxMessage);
    for (;;) {
        const int client = m_client;
        pollfd fds[2] = {{m_wake[0], POLLIN, 0}, {client >= 0 ? client : m_listen, POLLIN, 0}};
        if (poll(fds, 2, -1) < 0) continue;
        if (fds[0].revents != 0) return;
        if (client < 0) {
            m_client = accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
            if (m_client >= 0) ++m_connections;
            continue;
        }
        const ssize_t got = recv(client, buffer.data(), buffer.size(), 0);
        if (got <= 0 && (fds[1].revents & (POLLHUP | POLLERR)) != 0) {
            // The library disconnected: wait for the next client.
            close(client);
            m_client = -1;
            continue;
        }
        if (got < 0) continue;
        const Bytes request(buffer.begin(), buffer.begin() + got);
        std::chrono::milliseconds late{0};
        bool hangUp = false;
        bool lose = false;
        std::chrono::milliseconds timePerAnswer{0};
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_received.push_back(request);
            std::swap(late, m_lateBy);
            std::swap(hangUp, m_hangUpOnNext);
            std::swap(lose, m_loseNext);
            timePerAnswer = m_timePerAnswer;
        }
        if (hangUp) {
            close(client);
            m_client = -1;
            continue;
        }
        std::vector<Bytes> answers = m_handler(request);
        if (lose) continue;
        if (timePerAnswer.count() > 0) std::this_thread::sleep_for(timePerAnswer);
        if (late.count() > 0) {
            m_late.emplace_back([this, late, answers = std::move(answers)] {
                std::this_thread::sleep_for(late);
                for (const Bytes& answer : answers) send(answer);
            });
            continue;
        }
        for (const Bytes& answer : answers) send(answer);
    }
}

}  // namespace simbridge
