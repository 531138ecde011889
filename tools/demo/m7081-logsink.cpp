// The private rig's system log: a datagram socket that the rig mounts over
// /dev/log in the daemon's mount namespace, so that the daemon's records go
// to a listener instead of the console. Every record is appended to a file
// as one line ("<priority>time ident[pid]: message"), until SIGTERM or
// SIGINT.
//
//   m7081-logsink SOCKET FILE
//
// The socket appears only once it is bound; the rig waits for it.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Larger records than this are cut; the daemon's lines are far shorter.
constexpr size_t kRecordBytes = 64 * 1024;

bool writeAll(int fd, const char* data, size_t length) {
    while (length > 0) {
        const ssize_t n = write(fd, data, length);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        length -= static_cast<size_t>(n);
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: m7081-logsink SOCKET FILE\n");
        return 2;
    }
    const std::string socketPath = argv[1];
    // Bound under a temporary name and renamed, so that the socket exists
    // only once it takes records.
    const std::string partial = socketPath + ".partial";
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (partial.size() >= sizeof(address.sun_path)) {
        std::fprintf(stderr, "m7081-logsink: socket path too long\n");
        return 2;
    }
    std::memcpy(address.sun_path, partial.c_str(), partial.size() + 1);

    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGINT);
    sigprocmask(SIG_BLOCK, &stopSignals, nullptr);
    const int signals = signalfd(-1, &stopSignals, SFD_CLOEXEC);
    const int out = open(argv[2], O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    const int sock = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (signals < 0 || out < 0 || sock < 0) {
        std::perror("m7081-logsink");
        return 1;
    }
    unlink(partial.c_str());
    if (bind(sock, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0 ||
        chmod(partial.c_str(), 0666) != 0 || rename(partial.c_str(), socketPath.c_str()) != 0) {
        std::perror("m7081-logsink: bind");
        unlink(partial.c_str());
        return 1;
    }

    std::vector<char> record(kRecordBytes + 1);
    int status = 0;
    for (;;) {
        pollfd fds[2] = {{signals, POLLIN, 0}, {sock, POLLIN, 0}};
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            status = 1;
            break;
        }
        if (fds[0].revents != 0) break;
        if ((fds[1].revents & POLLIN) == 0) continue;
        const ssize_t got = recv(sock, record.data(), kRecordBytes, MSG_DONTWAIT);
        if (got <= 0) continue;
        size_t length = static_cast<size_t>(got);
        // glibc ends no record with a newline; one line per record.
        while (length > 0 && (record[length - 1] == '\n' || record[length - 1] == '\0')) --length;
        record[length++] = '\n';
        if (!writeAll(out, record.data(), length)) {
            std::perror("m7081-logsink: write");
            status = 1;
            break;
        }
    }
    close(sock);
    unlink(socketPath.c_str());
    close(out);
    close(signals);
    return status;
}
