/*
 * Makes a uniquely named folder under /run and removes it with the object, after checking that the
 * process is root and that neither group nor others can write to /run. A failed check or step
 * leaves m_path empty and the reason in m_problem.
 */
#include "support/RootOnlyDir.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <vector>

namespace m7081test {

namespace {

constexpr const char* kBase = "/run";

}  // namespace

RootOnlyDir::RootOnlyDir() {
    if (geteuid() != 0) {
        m_problem = "needs root: the folder must be root's";
        return;
    }
    struct stat base {};
    if (stat(kBase, &base) != 0 || !S_ISDIR(base.st_mode) || base.st_uid != 0 ||
        (base.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        m_problem = std::string(kBase) + " is not a folder of root's that only root can write";
        return;
    }
    std::string pattern = std::string(kBase) + "/m7081-test-XXXXXX";
    // mkdtemp writes the chosen name over the X's, so it needs a writable copy ending in NUL.
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    if (mkdtemp(name.data()) == nullptr) {
        m_problem = std::string("mkdtemp under ") + kBase + ": " + std::strerror(errno);
        return;
    }
    m_path = name.data();
    // mkdtemp gives 0700; this lets other users enter and read, while writing stays with the
    // owner.
    chmod(m_path.c_str(), 0755);
}

RootOnlyDir::~RootOnlyDir() {
    if (m_path.empty()) return;
    std::error_code ec;
    std::filesystem::remove_all(m_path, ec);
}

}  // namespace m7081test
