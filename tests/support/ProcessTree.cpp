/*
 * Reads states and parents from the stat files under /proc and kills process trees by them.
 * StatsIn does the parsing for both processes and threads. KillTree takes a fresh table each round
 * and stops what it has not stopped before; only after a round that finds nothing new does it send
 * SIGKILL.
 */
#include "support/ProcessTree.h"

#include <signal.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

namespace m7081test {

namespace {

// The state and parent of each numbered entry of a /proc folder (the
// processes, or one process's threads), by id.
std::map<pid_t, ProcessEntry> StatsIn(const std::filesystem::path& folder) {
    std::map<pid_t, ProcessEntry> table;
    std::error_code error;
    for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        const std::string id = it->path().filename().string();
        if (id.empty() || id.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream stat(it->path() / "stat");
        std::string line;
        std::getline(stat, line);
        // pid (command) state ppid ...; the command may hold spaces and parentheses.
        const size_t close = line.rfind(')');
        // An entry that ended after it was listed gives an empty line and is left out here.
        if (close == std::string::npos) continue;
        std::istringstream rest(line.substr(close + 1));
        ProcessEntry entry;
        rest >> entry.state >> entry.parent;
        table[std::stoi(id)] = entry;
    }
    return table;
}

}  // namespace

std::map<pid_t, ProcessEntry> ProcessTable() { return StatsIn("/proc"); }

std::map<pid_t, std::string> ThreadStates(pid_t process) {
    std::map<pid_t, std::string> states;
    for (const auto& [thread, entry] : StatsIn("/proc/" + std::to_string(process) + "/task")) {
        states[thread] = entry.state;
    }
    return states;
}

void KillTree(pid_t root, bool withRoot) {
    std::set<pid_t> stopped;
    for (bool more = true; more;) {
        more = false;
        const auto table = ProcessTable();
        std::set<pid_t> tree{root};
        // The table is in order of id, and a child may have a lower id than its parent. With root
        // 50, child 70 and grandchild 60, the first pass adds 70 and the second 60.
        for (bool grew = true; grew;) {
            grew = false;
            for (const auto& [pid, process] : table) {
                if (tree.count(process.parent) != 0 && tree.insert(pid).second) grew = true;
            }
        }
        for (const pid_t pid : tree) {
            if (pid == root && !withRoot) continue;
            const auto entry = table.find(pid);
            // A process already in the set does not count as new, which lets the rounds come to an
            // end.
            if (entry == table.end() || entry->second.state == "Z" || !stopped.insert(pid).second) continue;
            kill(pid, SIGSTOP);
            more = true;
        }
    }
    for (const pid_t pid : stopped) kill(pid, SIGKILL);
}

}  // namespace m7081test
