// The machine's processes as /proc shows them, and a kill of a whole tree of
// them as ctest's time-out makes it.
#pragma once

#include <sys/types.h>

#include <map>
#include <string>

namespace m7081test {

struct ProcessEntry {
    pid_t parent = 0;
    std::string state;  // "Z" for a zombie
};

// Every process's parent and state, by process id.
std::map<pid_t, ProcessEntry> ProcessTable();

// Every thread of `process` and its state ("R" running, "S" asleep, "D" in
// the kernel where it cannot be woken, ...), by thread id.
std::map<pid_t, std::string> ThreadStates(pid_t process);

// Kills every live process below `root` at once, and `root` too when
// `withRoot`: each is stopped first, so none starts another or cleans up
// after the others.
void KillTree(pid_t root, bool withRoot);

}  // namespace m7081test
