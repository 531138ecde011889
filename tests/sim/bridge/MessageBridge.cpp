#include "bridge/MessageBridge.h"

#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "support/ChildProcess.h"

namespace simbridge {

namespace {
// Largest message the device takes (two SAFE frame units and more).
constexpr size_t kMaxMessage = 128 * 1024;
constexpr size_t kSocketPathMaxBytes = sizeof(sockaddr_un::sun_path) - 1;
constexpr const char* kSocketName = "/device";
}  // namespace

MessageBridge::MessageBridge(Handler handler) : m_handler(std::move(handler)) {
    // In the test's own temporary folder, which goes with the test however
    // it ends where the test keeps one (every program that links an
    // emulated-device kit does); elsewhere the next bridge removes what a
    // killed one left. In /tmp where TMPDIR leaves the socket too little room.
    std::string why;
    m_dir = m7081test::MakeHeldFolder("m7081-bridge", kSocketPathMaxBytes - std::strlen(kSocketName), &m_dirLock, &why);
    if (m_dir.empty()) throw std::runtime_error("bridge folder: " + why);
    m_path = m_dir + kSocketName;
    m_listen = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, m_path.c_str(), sizeof(address.sun_path) - 1);
    if (m_listen < 0 || bind(m_listen, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
        listen(m_listen, 1) != 0 || pipe(m_wake) != 0) {
        if (m_listen >= 0) close(m_listen);
        removeFolder();
        throw std::runtime_error("bridge socket");
    }
    m_thread = std::thread([this] { serve(); });
}

MessageBridge::~MessageBridge() {
    const char stop = 0;
    (void)!write(m_wake[1], &stop, 1);
    m_thread.join();
    for (std::thread& late : m_late) late.join();
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stopping = true;
    }
    m_heldChanged.notify_all();
    if (m_releaser.joinable()) m_releaser.join();
    for (int client : m_clients) close(client);
    close(m_listen);
    close(m_wake[0]);
    close(m_wake[1]);
    removeFolder();
}

void MessageBridge::removeFolder() {
    unlink(m_path.c_str());
    // The lock file goes before the lock: no sweeper takes the folder meanwhile.
    unlink((m_dir + "/owner.lock").c_str());
    close(m_dirLock);
    rmdir(m_dir.c_str());
}

std::vector<Bytes> MessageBridge::received() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_received;
}

void MessageBridge::send(const Bytes& message) {
    // A client that has just connected may not be accepted yet.
    for (int i = 0; i < 2000 && m_client < 0; ++i) usleep(1000);
    sendTo(m_client, message);
}

void MessageBridge::sendTo(int client, const Bytes& message) {
    // Under the lock, so that a client's socket is not closed (and its
    // number given to another) while an answer goes out.
    std::lock_guard<std::mutex> lock(m_mutex);
    sendLocked(client, message);
}

void MessageBridge::sendLocked(int client, const Bytes& message) {
    if (client < 0 || std::find(m_clients.begin(), m_clients.end(), client) == m_clients.end()) return;
    (void)!::send(client, message.data(), message.size(), MSG_NOSIGNAL);
}

void MessageBridge::closeClient(int client) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_clients.erase(std::remove(m_clients.begin(), m_clients.end(), client), m_clients.end());
    // Its number may go to the next client: what it was still owed goes nowhere.
    auto itsOwn = [client](const Held& held) { return held.client == client; };
    m_held.erase(std::remove_if(m_held.begin(), m_held.end(), itsOwn), m_held.end());
    close(client);
    if (m_client == client) m_client = m_clients.empty() ? -1 : m_clients.back();
}

void MessageBridge::answerNextLate(std::chrono::milliseconds delay) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_lateBy = delay;
}

bool MessageBridge::waitForLateAnswers(std::chrono::milliseconds limit) const {
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_lateSent.wait_for(lock, limit, [this] { return m_lateBy.count() == 0 && m_lateOnTheirWay == 0; });
}

void MessageBridge::holdAnswers() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_holding = true;
    m_releaseAt.clear();
    // Started here, by the test's thread, so that no thread is made while
    // an answer is due.
    if (!m_releaser.joinable()) m_releaser = std::thread([this] { releaseWhenDue(); });
}

void MessageBridge::releaseHeld(const Bytes& request, std::chrono::steady_clock::time_point at) {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_holding = false;
        bool read = false;
        for (Held& held : m_held) {
            if (m_heldAnswers[held.index].request != request) continue;
            held.at = at;
            read = true;
        }
        if (!read) m_releaseAt[request] = at;
    }
    m_heldChanged.notify_all();
}

std::vector<MessageBridge::HeldAnswer> MessageBridge::heldAnswers() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_heldAnswers;
}

void MessageBridge::releaseLocked(std::vector<Held>::iterator held, bool pushed) {
    for (const Bytes& answer : held->answers) sendLocked(held->client, answer);
    m_heldAnswers[held->index].sent = std::chrono::steady_clock::now();
    m_heldAnswers[held->index].pushed = pushed;
    m_held.erase(held);
}

void MessageBridge::releaseWhenDue() {
    std::unique_lock<std::mutex> lock(m_mutex);
    while (!m_stopping) {
        auto due = std::min_element(m_held.begin(), m_held.end(),
                                    [](const Held& a, const Held& b) { return a.at < b.at; });
        if (due == m_held.end() || due->at == std::chrono::steady_clock::time_point::max()) {
            m_heldChanged.wait(lock);
        } else if (std::chrono::steady_clock::now() < due->at) {
            m_heldChanged.wait_until(lock, due->at);
        } else {
            releaseLocked(due, false);
        }
    }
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
        std::vector<pollfd> fds = {{m_wake[0], POLLIN, 0}, {m_listen, POLLIN, 0}};
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            for (int client : m_clients) fds.push_back({client, POLLIN, 0});
        }
        if (poll(fds.data(), fds.size(), -1) < 0) continue;
        if (fds[0].revents != 0) return;
        if (fds[1].revents != 0) {
            const int accepted = accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
            if (accepted >= 0) {
                {
                    std::lock_guard<std::mutex> lock(m_mutex);
                    m_clients.push_back(accepted);
                }
                m_client = accepted;
                ++m_connections;
            }
        }
        for (size_t i = 2; i < fds.size(); ++i) {
            if (fds[i].revents != 0 && !serveClient(fds[i].fd, buffer)) closeClient(fds[i].fd);
        }
    }
}

bool MessageBridge::serveClient(int client, Bytes& buffer) {
    const ssize_t got = recv(client, buffer.data(), buffer.size(), MSG_DONTWAIT);
    if (got < 0) return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
    // An empty message from a client still there is a message.
    pollfd p{client, POLLIN, 0};
    if (got == 0 && poll(&p, 1, 0) > 0 && (p.revents & (POLLHUP | POLLERR)) != 0) return false;
    const Bytes request(buffer.begin(), buffer.begin() + got);
    std::chrono::milliseconds late{0};
    bool hold = false;
    bool hangUp = false;
    bool lose = false;
    std::chrono::milliseconds timePerAnswer{0};
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_received.push_back(request);
        // This client's held answers go ahead of anything it is answered now.
        auto itsOwn = [client](const Held& held) { return held.client == client; };
        for (auto own = std::find_if(m_held.begin(), m_held.end(), itsOwn); own != m_held.end();
             own = std::find_if(m_held.begin(), m_held.end(), itsOwn)) {
            releaseLocked(own, true);
        }
        hold = m_holding || m_releaseAt.count(request) > 0;
        std::swap(late, m_lateBy);
        std::swap(hangUp, m_hangUpOnNext);
        std::swap(lose, m_loseNext);
        timePerAnswer = m_timePerAnswer;
        // Counted at once, so that no wait sees the answer neither asked for nor on its way.
        if (late.count() > 0 && !hangUp && !lose && !hold) ++m_lateOnTheirWay;
    }
    if (hangUp) return false;
    std::vector<Bytes> answers = m_handler(request);
    if (lose) return true;
    if (timePerAnswer.count() > 0) std::this_thread::sleep_for(timePerAnswer);
    if (hold) {
        std::lock_guard<std::mutex> lock(m_mutex);
        auto at = std::chrono::steady_clock::time_point::max();
        if (const auto release = m_releaseAt.find(request); release != m_releaseAt.end()) {
            at = release->second;
            m_releaseAt.erase(release);
        }
        m_held.push_back({client, std::move(answers), at, m_heldAnswers.size()});
        m_heldChanged.notify_all();
        m_heldAnswers.push_back({request, {}, false});
        return true;
    }
    if (late.count() > 0) {
        m_late.emplace_back([this, client, late, answers = std::move(answers)] {
            std::this_thread::sleep_for(late);
            for (const Bytes& answer : answers) sendTo(client, answer);
            std::lock_guard<std::mutex> lock(m_mutex);
            --m_lateOnTheirWay;
            m_lateSent.notify_all();
        });
        return true;
    }
    for (const Bytes& answer : answers) sendTo(client, answer);
    return true;
}

}  // namespace simbridge
