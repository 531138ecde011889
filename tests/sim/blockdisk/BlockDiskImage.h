// The CCore block disk as the block-node transport meets it: an image file
// of a few hundred 512-byte sectors, each filled with a pattern of its own
// sector number, so a test tells which sectors were read or written by
// looking at the bytes. It never links the device library.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace simblockdisk {

class BlockDiskImage {
public:
    static constexpr uint64_t kSectorBytes = 512;

    explicit BlockDiskImage(uint64_t sectors);
    ~BlockDiskImage();

    BlockDiskImage(const BlockDiskImage&) = delete;
    BlockDiskImage& operator=(const BlockDiskImage&) = delete;

    // The node's path: the device name the library connects to.
    const std::string& path() const { return m_path; }
    uint64_t sectors() const { return m_sectors; }

    // The pattern sector n starts with.
    static std::vector<uint8_t> pattern(uint64_t sector);
    // The bytes of count sectors from first, as they stand on the disk.
    std::vector<uint8_t> read(uint64_t first, uint64_t count) const;
    // The image's size in bytes now (a write past the end would grow it).
    uint64_t bytes() const;
    // Leaves the image readable by everyone and writable by no one but a
    // privileged process (its folder open to all, so another user reaches it).
    void makeReadOnly();

private:
    std::string m_dir;
    std::string m_path;
    uint64_t m_sectors;
};

}  // namespace simblockdisk
