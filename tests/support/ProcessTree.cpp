#include "support/ProcessTree.h"

#include <signal.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

namespace m7081test {

std::map<pid_t, ProcessEntry> ProcessTable() {
    std::map<pid_t, ProcessEntry> table;
    std::error_code error;
    for (std::filesystem::directory_iterator it("/proc", error), end; !error && it != end; it.increment(error)) {
        const std::string pid = it->path().filename().string();
        if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream stat(it->path() / "stat");
        std::string line;
        std::getline(stat, line);
        // pid (command) state ppid ...; the command may hold spaces and parentheses.
        const size_t close = line.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream rest(line.substr(close + 1));
        ProcessEntry process;
        rest >> process.state >> process.parent;
        table[std::stoi(pid)] = process;
    }
    return table;
}

void KillTree(pid_t root, bool withRoot) {
    std::set<pid_t> stopped;
    for (bool more = true; more;) {
        more = false;
        const auto table = ProcessTable();
        std::set<pid_t> tree{root};
        for (bool grew = true; grew;) {
            grew = false;
            for (const auto& [pid, process] : table) {
                if (tree.count(process.parent) != 0 && tree.insert(pid).second) grew = true;
            }
        }
        for (const pid_t pid : tree) {
            if (pid == root && !withRoot) continue;
            const auto entry = table.find(pid);
            if (entry == table.end() || entry->second.state == "Z" || !stopped.insert(pid).second) continue;
            kill(pid, SIGSTOP);
            more = true;
        }
    }
    for (const pid_t pid : stopped) kill(pid, SIGKILL);
}

}  // namespace m7081test
