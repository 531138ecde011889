// Mounts that only this test process sees: the process moves to a mount
// namespace of its own first, so nothing is left behind on the machine.
#pragma once

#include <sched.h>
#include <sys/mount.h>

#include <string>

// False when the process may not have a mount namespace of its own (no root,
// or a sandbox that forbids it); the caller then skips.
inline bool enterPrivateMounts() {
    static bool entered = false;
    if (entered) return true;
    if (::unshare(CLONE_NEWNS) != 0) return false;
    if (::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return false;
    entered = true;
    return true;
}

// An empty tmpfs of `bytes` over `path`, seen by this process only.
inline bool mountTmpfs(const std::string& path, size_t bytes) {
    if (!enterPrivateMounts()) return false;
    std::string options = "size=" + std::to_string(bytes) + ",mode=0755";
    return ::mount("tmpfs", path.c_str(), "tmpfs", 0, options.c_str()) == 0;
}
