/*
 * Replaces a file in one step: the bytes go to a uniquely named neighbour, which is given its
 * mode, flushed, closed and then renamed onto the target. That order matters, because a rename
 * before the flush could leave a short file under the real name after a crash. The folder is
 * flushed last so that the new name itself lasts. Failures before or at the rename remove the
 * temporary file.
 */
#include "devices/atomicFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "COSCommon.h"
#include "serviceTrace.h"

namespace {

// The temporary file starts with "." so that no reader of the folder takes it
// for a record or a configuration.
std::string temporaryTemplate(const std::string& path) {
    // Keeping the target's folder keeps the rename within one file system: "/etc/a.conf" gives
    // "/etc/.a.conf.XXXXXX", and a bare "a.conf" gives ".a.conf.XXXXXX".
    size_t slash = path.rfind('/');
    std::string folder = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
    std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    return folder + "." + base + ".XXXXXX";
}

// Loops because write may take only part of the bytes; a length of 0 succeeds without a call.
bool writeAll(int fd, const uint8_t* data, size_t length) {
    size_t done = 0;
    while (done < length) {
        ssize_t n = ::write(fd, data + done, length - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;  // no progress: a full disk or an I/O error
        done += static_cast<size_t>(n);
    }
    return true;
}

void syncFolderOf(const std::string& path) {
    size_t slash = path.rfind('/');
    // The root keeps its slash: "/a" gives "/", "/x/a" gives "/x", and "a" gives ".".
    std::string folder = slash == std::string::npos ? "." : path.substr(0, slash == 0 ? 1 : slash);
    int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // Best effort: the rename has already happened by now, so a failure here is not reported.
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

}  // namespace

uint32_t atomicFile::write(const std::string& path, const void* data, size_t length, mode_t mode,
                           existing whenExisting) {
    // Null data with a length of 0 is allowed and makes an empty file.
    if (path.empty() || (data == nullptr && length > 0)) return ARGUMENTBAD;
    std::string tmpl = temporaryTemplate(path);
    // mkostemp writes the chosen name over the X characters, so it needs a writable,
    // NUL-terminated copy.
    std::vector<char> name(tmpl.begin(), tmpl.end());
    name.push_back('\0');
    int fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0) {
        SERVICE_LOG(1, "cannot create %s, errno %d", name.data(), errno);
        return FILE_NOT_FOUND;
    }
    // mkostemp creates the file for its owner only; fchmod sets the wanted mode exactly,
    // unaffected by the umask.
    bool written = ::fchmod(fd, mode) == 0 && writeAll(fd, static_cast<const uint8_t*>(data), length) &&
                   ::fsync(fd) == 0;
    // Saved first, since close may change errno.
    int writeErrno = errno;
    if (::close(fd) != 0) written = false;
    if (!written) {
        SERVICE_LOG(1, "cannot write %s, errno %d", name.data(), writeErrno);
        ::unlink(name.data());
        return DEV_STORAGE_ERROR;
    }
    // With RENAME_NOREPLACE the kernel checks and renames in one step, so a target that appears at
    // the last moment is still kept.
    unsigned int flags = whenExisting == existing::keep ? RENAME_NOREPLACE : 0;
    if (::renameat2(AT_FDCWD, name.data(), AT_FDCWD, path.c_str(), flags) != 0) {
        SERVICE_LOG(1, "cannot rename %s to %s, errno %d", name.data(), path.c_str(), errno);
        ::unlink(name.data());
        return DEV_STORAGE_ERROR;
    }
    syncFolderOf(path);
    return OK;
}
