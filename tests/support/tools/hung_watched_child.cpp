// A test process whose watched child is stuck for good in a call that never
// ends (a read of a pipe nobody writes). It prints the child's process id on
// a line of standard output, then waits for the child far longer than any
// test: its own test kills it alone and checks that the child goes with it.
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "support/WatchedChild.h"

int main() {
    int never[2];
    if (pipe(never) != 0) return 2;
    const m7081test::WatchedOutcome outcome = m7081test::RunWatched(
        [&]() -> std::vector<uint64_t> {
            char line[32];
            const int length = std::snprintf(line, sizeof line, "%d\n", static_cast<int>(getpid()));
            if (length <= 0 || write(STDOUT_FILENO, line, static_cast<size_t>(length)) != length) return {};
            // The child holds the pipe's writing end too: no end of file comes.
            char byte = 0;
            while (read(never[0], &byte, 1) != 0) {
            }
            return {};
        },
        std::chrono::hours(1));
    return outcome.finished ? 0 : 1;
}
