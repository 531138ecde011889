// The daemon writes a log record before it answers the call that made it, so
// a test that reads the records right after the answer must find it there,
// however late the sink's reading thread wakes on a crowded machine.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "serviceRig.h"

namespace e2e {
namespace {

TEST(logSink, RecordsSentBeforeTheQuestionAreAllThere) {
    tempDir dir("m7081-sink");
    ASSERT_FALSE(dir.path().empty()) << dir.problem();
    logSink sink(dir.file("log"));
    ASSERT_TRUE(sink.ok()) << sink.problem();

    const int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, sink.path().c_str(), sink.path().size() + 1);
    ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0) << std::strerror(errno);

    // Rounds of a few records each, asked for at once after the last is sent.
    std::vector<std::string> sent;
    for (int round = 0; round < 50; ++round) {
        for (int i = 0; i < 4; ++i) {
            sent.push_back("record " + std::to_string(round) + "." + std::to_string(i));
            ASSERT_EQ(send(fd, sent.back().data(), sent.back().size(), 0),
                      static_cast<ssize_t>(sent.back().size()));
        }
        ASSERT_EQ(sink.records(), sent) << "after round " << round;
    }
    close(fd);
}

}  // namespace
}  // namespace e2e
