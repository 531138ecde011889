/*
 * Keeps a real file of patterned sectors in a fresh temporary folder and removes both on
 * destruction. Reads and size queries go back to the path each time, so they show what another
 * process has written since.
 */
#include "blockdisk/BlockDiskImage.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <stdexcept>

namespace simblockdisk {

BlockDiskImage::BlockDiskImage(uint64_t sectors) : m_sectors(sectors) {
    // mkdtemp replaces the X's in place, so the name needs a writable array.
    char dir[] = "/tmp/m7081-blockdisk-XXXXXX";
    if (mkdtemp(dir) == nullptr) throw std::runtime_error("mkdtemp");
    m_dir = dir;
    m_path = m_dir + "/sd";
    const int fd = open(m_path.c_str(), O_CREAT | O_RDWR | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) throw std::runtime_error("image");
    for (uint64_t s = 0; s < sectors; ++s) {
        const std::vector<uint8_t> bytes = pattern(s);
        if (pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(s * kSectorBytes)) !=
            static_cast<ssize_t>(bytes.size())) {
            close(fd);
            throw std::runtime_error("image");
        }
    }
    close(fd);
}

BlockDiskImage::~BlockDiskImage() {
    // The file goes first, since rmdir removes only an empty folder.
    unlink(m_path.c_str());
    rmdir(m_dir.c_str());
}

void BlockDiskImage::makeReadOnly() {
    if (chmod(m_path.c_str(), 0444) != 0 || chmod(m_dir.c_str(), 0755) != 0) throw std::runtime_error("chmod");
}

std::vector<uint8_t> BlockDiskImage::pattern(uint64_t sector) {
    std::vector<uint8_t> bytes(kSectorBytes);
    // Only the low byte of sector * 7 is kept, which repeats every 256 sectors; the XOR tells
    // those apart: sector 0 starts with 0, sector 256 with 1.
    for (uint64_t i = 0; i < kSectorBytes; ++i) bytes[i] = static_cast<uint8_t>((sector * 7 + i) ^ (sector >> 8));
    return bytes;
}

std::vector<uint8_t> BlockDiskImage::read(uint64_t first, uint64_t count) const {
    std::vector<uint8_t> bytes(count * kSectorBytes);
    const int fd = open(m_path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throw std::runtime_error("image");
    const ssize_t got = pread(fd, bytes.data(), bytes.size(), static_cast<off_t>(first * kSectorBytes));
    close(fd);
    // Past the end the result is shorter than asked, and empty on failure.
    bytes.resize(got < 0 ? 0 : static_cast<size_t>(got));
    return bytes;
}

uint64_t BlockDiskImage::bytes() const {
    struct stat st {};
    return stat(m_path.c_str(), &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
}

}  // namespace simblockdisk
