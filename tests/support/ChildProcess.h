// Child processes of a test that end with it, however the test ends
// (returned, aborted, killed): before it runs its program, each child asks
// the kernel for a signal when the test process is gone.
#pragma once

#include <signal.h>
#include <sys/types.h>

#include <string>
#include <utility>
#include <vector>

namespace m7081test {

struct ChildPlan {
    // argv[0] is looked up in the test's PATH when it has no slash.
    std::vector<std::string> argv;
    // The child's whole environment.
    std::vector<std::string> env;
    // Descriptors of the test (above 2) the child gets under other numbers.
    std::vector<std::pair<int, int>> descriptors;
    // What the child gets when the test process ends; 0 for nothing.
    int deathSignal = SIGKILL;
    // A session of its own, out of reach of the terminal's signals.
    bool ownSession = false;
};

// Starts the child; its process id, or -1 (also when its program could not
// be run). A child the main thread asks for starts where that thread stands
// (its mount namespace); one that another thread asks for is forked by a
// thread of its own that lives as long as the process, since the kernel
// sends the death signal when the forking thread ends.
pid_t StartChild(const ChildPlan& plan);

// The test's environment without the emulated-device preload (the bus, the
// namespace tools and shells do not run under it), with `extra` entries
// (NAME=VALUE) put in place of the test's own.
std::vector<std::string> PlainEnvironment(const std::vector<std::string>& extra = {});

// A folder PREFIX-XXXXXX in TMPDIR (in /tmp where its path there would take
// more than `maxPathBytes`), open to other users, with a lock in it
// (owner.lock) that `*lock`, a descriptor of this process, holds until it is
// closed. What earlier runs killed with their whole tree left goes first:
// every folder of the prefix in TMPDIR and /tmp that is this user's and whose
// lock nobody holds. Its path, or empty with the reason in `why` when given.
std::string MakeHeldFolder(const char* prefix, size_t maxPathBytes, int* lock, std::string* why = nullptr);

// From now on the process keeps its temporary files (TMPDIR) in a folder of
// its own, PREFIX-XXXXXX, which a small watcher in a session of its own
// removes once the process has ended, however it ended. The sockets made
// inside must stay within a socket's 107 bytes of path whatever TMPDIR is:
// where TMPDIR's path leaves too little room, the folder is made in /tmp.
// The process and the watcher hold a lock in the folder (owner.lock); where
// both were killed (a whole-tree kill), the next call with the same prefix
// removes the folder from TMPDIR or /tmp, as it does every folder of the
// prefix that is this user's and whose lock nobody holds. Call before any
// thread starts; false when TMPDIR names no folder, or the folder, its lock
// or the watcher could not be made (TMPDIR is then left as it was), with the
// reason in `why` when given.
bool KeepTemporaryFilesUntilExit(const char* prefix, std::string* why = nullptr);

}  // namespace m7081test
