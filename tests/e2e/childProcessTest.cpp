// A child of the test gets the descriptors it was promised.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "support/ChildProcess.h"

namespace {

// Each descriptor reaches the child under the number asked for, also when a
// descriptor given is itself a number another one goes to.
TEST(childProcess, DescriptorsArriveUnderTheirNumbersWhateverTheirOrder) {
    int first[2];
    int second[2];
    ASSERT_EQ(pipe2(first, O_CLOEXEC), 0);
    ASSERT_EQ(pipe2(second, O_CLOEXEC), 0);
    // The second pipe's end stands at the number the first one goes to.
    const int taken = fcntl(second[1], F_DUPFD_CLOEXEC, 60);
    ASSERT_GE(taken, 60);
    close(second[1]);
    m7081test::ChildPlan plan;
    plan.argv = {"sh", "-c", "echo first > /proc/self/fd/$1; echo second > /proc/self/fd/$2", "sh",
                 std::to_string(taken), std::to_string(taken + 1)};
    plan.env = m7081test::PlainEnvironment();
    plan.descriptors = {{first[1], taken}, {taken, taken + 1}};
    const pid_t child = m7081test::StartChild(plan);
    close(first[1]);
    close(taken);
    ASSERT_GT(child, 0);
    auto readAll = [](int fd) {
        std::string text;
        char buffer[256];
        for (ssize_t n = 0; (n = read(fd, buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<size_t>(n));
        close(fd);
        return text;
    };
    EXPECT_EQ(readAll(first[0]), "first\n");
    EXPECT_EQ(readAll(second[0]), "second\n");
    waitpid(child, nullptr, 0);
}

}  // namespace
