// A probe for secrets left in freed memory. Linked into a test executable
// (as the object library m7081_freed_block_probe), it replaces the global
// operator new and delete: each block carries its size in a small head, and
// while a SecretWatch is alive every block freed through operator delete on
// the thread that made the watch is scanned for the watched bytes just
// before it goes. A block that still holds them is a hit.
//
// The test's thread is the one that runs the library's calls; the simulated
// devices answer on threads of their own (the emulated bus, the message
// bridge), so they may keep and free copies of a PIN as they like. Test code
// on the watching thread must not free a copy of the secret while it
// watches. Aligned new and delete are left to the standard library.
//
// The same replacement also plays memory that runs out at a chosen step
// (failNthAllocation), for the paths that must fail closed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace freedprobe {

class SecretWatch {
public:
    // Watches for pattern (1 to 256 bytes) in the blocks this thread frees.
    // Only one watch at a time.
    explicit SecretWatch(const std::vector<uint8_t>& pattern);
    ~SecretWatch();

    SecretWatch(const SecretWatch&) = delete;
    SecretWatch& operator=(const SecretWatch&) = delete;

    // Whether the watch is armed (a pattern of a size it takes, no other
    // watch alive).
    bool watching() const { return m_watching; }
    // Blocks freed so far that still held the pattern, and their sizes.
    size_t hits() const;
    std::vector<size_t> hitSizes() const;
    // Blocks scanned so far.
    size_t scanned() const;

private:
    bool m_watching = false;
};

// From now on the n-th allocation this thread makes through operator new
// fails (nullptr, or std::bad_alloc from the throwing forms; 1: the next),
// and those after it succeed again; 0 disarms. Other threads and malloc are
// not touched.
void failNthAllocation(size_t n);
// Whether the failure last armed on this thread has happened (disarming
// keeps the answer).
bool allocationFailed();

}  // namespace freedprobe
