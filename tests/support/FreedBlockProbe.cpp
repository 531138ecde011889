/*
 * Puts a head with the block's size in front of each block that operator new hands out, so that
 * release knows how many bytes to scan when the block comes back. SecretWatch fills in the shared
 * pattern and counters and arms them; release then searches blocks freed on the watching thread
 * and counts the hits. The forms of new and delete below must stay replaced together: free gets
 * the head's address, not the caller's pointer. The planned failure works in allocate, through a
 * countdown each thread has for itself.
 */
#include "support/FreedBlockProbe.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>

namespace {

// The head before each block: its size, padded so the block keeps the
// alignment malloc gives.
constexpr size_t kHeadBytes = 16;
static_assert(kHeadBytes >= sizeof(size_t) && kHeadBytes % alignof(std::max_align_t) == 0);

constexpr size_t kMaxPatternBytes = 256;
constexpr size_t kMaxHitSizes = 32;

// Written only while no watch is armed; read by operator delete after the
// armed flag is seen set.
uint8_t g_pattern[kMaxPatternBytes];
size_t g_patternLength = 0;
std::atomic<bool> g_armed{false};
// Set on the thread that made the watch.
thread_local bool t_watching = false;
std::atomic<size_t> g_hits{0};
std::atomic<size_t> g_scanned{0};
std::atomic<size_t> g_hitSizes[kMaxHitSizes];
// Plain values, so that no constructor runs at a thread's first allocation.
thread_local size_t t_failCountdown = 0;
thread_local bool t_failed = false;

void* allocate(size_t size) noexcept {
    // With n = 3 the first two calls bring the countdown to 2 and 1 and go on to malloc; the third
    // brings it to 0 and fails. 0 also means disarmed, so later calls succeed.
    if (t_failCountdown != 0 && --t_failCountdown == 0) {
        t_failed = true;
        return nullptr;
    }
    // Adding the head to a size this large would wrap round and get a tiny block.
    if (size > SIZE_MAX - kHeadBytes) return nullptr;
    auto* head = static_cast<unsigned char*>(std::malloc(size + kHeadBytes));
    if (head == nullptr) return nullptr;
    std::memcpy(head, &size, sizeof size);
    return head + kHeadBytes;
}

void* allocateOrThrow(size_t size) {
    void* block = allocate(size);
    if (block == nullptr) throw std::bad_alloc();
    return block;
}

void release(void* block) noexcept {
    if (block == nullptr) return;
    unsigned char* head = static_cast<unsigned char*>(block) - kHeadBytes;
    // The acquire load pairs with the release store in the constructor, so the pattern and its
    // length are complete once the flag is seen set.
    if (t_watching && g_armed.load(std::memory_order_acquire)) {
        size_t size = 0;
        std::memcpy(&size, head, sizeof size);
        g_scanned.fetch_add(1, std::memory_order_relaxed);
        if (size >= g_patternLength && memmem(block, size, g_pattern, g_patternLength) != nullptr) {
            // n is the count before this hit, so it is the hit's own slot; from the 33rd on, hits
            // are counted but their sizes are dropped.
            const size_t n = g_hits.fetch_add(1, std::memory_order_relaxed);
            if (n < kMaxHitSizes) g_hitSizes[n].store(size, std::memory_order_relaxed);
        }
    }
    std::free(head);
}

}  // namespace

namespace freedprobe {

SecretWatch::SecretWatch(const std::vector<uint8_t>& pattern) {
    // A refused watch leaves m_watching false, so its destructor does not disarm the one that is
    // alive.
    if (pattern.empty() || pattern.size() > kMaxPatternBytes || g_armed.load()) return;
    std::memcpy(g_pattern, pattern.data(), pattern.size());
    g_patternLength = pattern.size();
    g_hits.store(0);
    g_scanned.store(0);
    m_watching = true;
    t_watching = true;
    g_armed.store(true, std::memory_order_release);
}

SecretWatch::~SecretWatch() {
    if (!m_watching) return;
    t_watching = false;
    g_armed.store(false, std::memory_order_release);
}

size_t SecretWatch::hits() const { return g_hits.load(); }

std::vector<size_t> SecretWatch::hitSizes() const {
    std::vector<size_t> sizes;
    // Taken once, before the loop: the vector frees blocks as it grows, and those are scanned too.
    const size_t n = std::min(g_hits.load(), kMaxHitSizes);
    for (size_t i = 0; i < n; ++i) sizes.push_back(g_hitSizes[i].load());
    return sizes;
}

size_t SecretWatch::scanned() const { return g_scanned.load(); }

void failNthAllocation(size_t n) {
    t_failCountdown = n;
    if (n != 0) t_failed = false;
}

bool allocationFailed() { return t_failed; }

}  // namespace freedprobe

// The replaceable global forms.
void* operator new(size_t size) { return allocateOrThrow(size); }
void* operator new[](size_t size) { return allocateOrThrow(size); }
void* operator new(size_t size, const std::nothrow_t&) noexcept { return allocate(size); }
void* operator new[](size_t size, const std::nothrow_t&) noexcept { return allocate(size); }

void operator delete(void* block) noexcept { release(block); }
void operator delete[](void* block) noexcept { release(block); }
void operator delete(void* block, size_t) noexcept { release(block); }
void operator delete[](void* block, size_t) noexcept { release(block); }
void operator delete(void* block, const std::nothrow_t&) noexcept { release(block); }
void operator delete[](void* block, const std::nothrow_t&) noexcept { release(block); }
