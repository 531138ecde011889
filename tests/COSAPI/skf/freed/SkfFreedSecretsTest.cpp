// Key material an SKF operation sends must not outlive the operation in
// freed memory. This executable replaces the global operator delete: while a
// test watches, every block the watching thread frees through it is searched
// for windows of the secret before the block goes back to the allocator the
// operator replaces (AddressSanitizer's or the C++ library's, found as the
// next definition). The simulated key answers on its emulation thread, whose
// frees are not the library's and are not searched.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <malloc.h>
#include <openssl/rand.h>
#include <pthread.h>

#include <atomic>
#include <cstddef>
#include <cstring>
#include <new>
#include <vector>

#include "APIs/SKFAPI/SkfRsaKeyBlob.h"
#include "COSAPI/skf/SkfKeyFixture.h"

namespace {

constexpr size_t kWindowBytes = 16;
constexpr size_t kMaxWindows = 8;

struct FreedWatch {
    std::atomic<bool> on{false};
    std::atomic<pthread_t> thread{};
    unsigned char windows[kMaxWindows][kWindowBytes]{};
    size_t windowCount = 0;
    std::atomic<int> found{0};
};

constinit FreedWatch g_watch;

// The C++ library's sized delete calls the unsized one: a block is searched
// once, by the outermost replacement.
constinit thread_local int t_deleteDepth = 0;

void searchFreed(const void* block, size_t size) {
    if (block == nullptr || t_deleteDepth > 0 || !g_watch.on.load(std::memory_order_acquire)) return;
    if (!pthread_equal(pthread_self(), g_watch.thread.load(std::memory_order_relaxed))) return;
    for (size_t i = 0; i < g_watch.windowCount; ++i) {
        if (memmem(block, size, g_watch.windows[i], kWindowBytes) != nullptr) {
            g_watch.found.fetch_add(1, std::memory_order_relaxed);
        }
    }
}

template <class F>
F nextDefinition(const char* name) {
    void* symbol = dlsym(RTLD_NEXT, name);
    F f;
    static_assert(sizeof f == sizeof symbol);
    std::memcpy(&f, &symbol, sizeof f);
    return f;
}

using Unsized = void (*)(void*) noexcept;
using Sized = void (*)(void*, std::size_t) noexcept;

// Watches the secret's windows on this thread until it goes out of scope;
// found() counts the freed blocks that held one.
class Watching {
public:
    explicit Watching(const std::vector<std::vector<uint8_t>>& windows) {
        g_watch.windowCount = 0;
        for (const std::vector<uint8_t>& w : windows) {
            if (w.size() < kWindowBytes || g_watch.windowCount == kMaxWindows) continue;
            std::memcpy(g_watch.windows[g_watch.windowCount++], w.data(), kWindowBytes);
        }
        g_watch.found.store(0);
        g_watch.thread.store(pthread_self());
        g_watch.on.store(true, std::memory_order_release);
    }
    ~Watching() { g_watch.on.store(false, std::memory_order_release); }
    Watching(const Watching&) = delete;
    Watching& operator=(const Watching&) = delete;

    int found() const { return g_watch.found.load(); }
};

}  // namespace

void operator delete(void* p) noexcept {
    static const Unsized next = nextDefinition<Unsized>("_ZdlPv");
    if (p != nullptr) searchFreed(p, malloc_usable_size(p));
    ++t_deleteDepth;
    next(p);
    --t_deleteDepth;
}

void operator delete(void* p, std::size_t size) noexcept {
    static const Sized next = nextDefinition<Sized>("_ZdlPvm");
    searchFreed(p, size);
    ++t_deleteDepth;
    next(p, size);
    --t_deleteDepth;
}

void operator delete[](void* p) noexcept {
    static const Unsized next = nextDefinition<Unsized>("_ZdaPv");
    if (p != nullptr) searchFreed(p, malloc_usable_size(p));
    ++t_deleteDepth;
    next(p);
    --t_deleteDepth;
}

void operator delete[](void* p, std::size_t size) noexcept {
    static const Sized next = nextDefinition<Sized>("_ZdaPvm");
    searchFreed(p, size);
    ++t_deleteDepth;
    next(p, size);
    --t_deleteDepth;
}

namespace {

using Bytes = std::vector<uint8_t>;

Bytes randomBytes(size_t n) {
    Bytes b(n);
    EXPECT_EQ(1, RAND_bytes(b.data(), static_cast<int>(n)));
    return b;
}

// The hook sees what it is meant to: a copy of a secret freed unwiped.
TEST(SkfFreedSecrets, TheWatchFindsASecretFreedUnwiped) {
    const Bytes secret = randomBytes(64);
    const std::vector<Bytes> windows{secret};
    Watching watching(windows);
    {
        Bytes copy(secret.begin(), secret.end());
        asm volatile("" : : "r"(copy.data()) : "memory");
    }
    EXPECT_EQ(watching.found(), 1);
}

// The raw private-key operation sends the private exponent and the CRT parts
// (1,024 bits: 128 and five times 64 bytes); none of them, and none of the
// result the key sends back, is left in a freed block.
TEST(SkfFreedSecrets, PrivateKeyOperationLeavesNoKeyPartBehind) {
    skftest::SkfKey key(skftest::Kind::UKey);
    ASSERT_EQ(key.connectResult(), OK);
    constexpr uint32_t kBits = 1024;
    constexpr size_t n = kBits / 8, h = kBits / 16;
    _COSAPI_SKF_RSAPRIVATEKEYBLOB record{};
    record.AlgID = kSkfRsaAlgId;
    record.BitLen = kBits;
    const Bytes modulus = randomBytes(n), exponent = randomBytes(n);
    std::memcpy(record.Modulus, modulus.data(), n);
    record.PublicExponent[3] = 3;
    std::memcpy(record.PrivateExponent, exponent.data(), n);
    std::vector<Bytes> windows{Bytes(exponent.begin(), exponent.begin() + kWindowBytes),
                               Bytes(exponent.end() - kWindowBytes, exponent.end())};
    for (uint8_t* part : {+record.Prime1, +record.Prime2, +record.Prime1Exponent, +record.Prime2Exponent,
                          +record.Coefficient}) {
        const Bytes bytes = randomBytes(h);
        std::memcpy(part, bytes.data(), h);
        windows.emplace_back(bytes.begin(), bytes.begin() + kWindowBytes);
    }
    // The key's answer: the result of the operation, a decrypted block.
    const Bytes result = randomBytes(n);
    windows.emplace_back(result.begin(), result.begin() + kWindowBytes);
    key.card().answerNext(skfsim::Answer::ok(result));
    const Bytes input = randomBytes(n);
    uint8_t out[n];
    uint64_t outLen = sizeof out;
    int found = 0;
    uint32_t rc = 0;
    {
        Watching watching(windows);
        rc = key.skf().extRSAPriKeyOperation(key.handle(), key.settings(), &record, input.data(), input.size(), out,
                                             &outLen);
        found = watching.found();
    }
    ASSERT_EQ(rc, OK);
    EXPECT_EQ(Bytes(out, out + outLen), result);
    EXPECT_EQ(found, 0);
    // The whole command reached the key.
    const Bytes apdu = key.card().received().back();
    ASSERT_GE(apdu.size(), 7 + 4 + n + 4 + n);
    EXPECT_EQ(Bytes(apdu.begin() + 7 + 4 + n + 4, apdu.begin() + 7 + 4 + 2 * n + 4), exponent);
}

}  // namespace
