// The helpers keep no state between calls: several threads calling them at
// once each get the results a single thread gets.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "DeviceIo/CommUtility/CommCrypto.h"

namespace {

using Bytes = std::vector<unsigned char>;

// Encrypts or decrypts in one call. The output has 16 bytes to spare so that a padded ciphertext
// fits, and len goes in as the capacity and comes back as the size kept. A failure gives an empty
// result.
Bytes Sm4Cbc(const Bytes& key, const Bytes& iv, const Bytes& in, int encrypt) {
    Bytes out(in.size() + 16);
    uint32_t len = static_cast<uint32_t>(out.size());
    if (CommUtil_sm4_cbc(key.data(), iv.data(), in.data(), static_cast<uint32_t>(in.size()), out.data(), &len, 1,
                         encrypt) != UTIL_OK) {
        return {};
    }
    out.resize(len);
    return out;
}

TEST(CommCryptoThreads, ConcurrentCallsAgreeWithOneThread) {
    const Bytes key(16, 0x5C);
    const Bytes iv(16, 0xC5);
    std::vector<Bytes> inputs;
    std::vector<Bytes> ciphers;
    std::vector<Bytes> digests;
    for (size_t i = 0; i < 8; ++i) {
        // Sizes run from 100 to 359 bytes and each input repeats its own index, so a result mixed
        // up between threads differs in length or content.
        inputs.emplace_back(100 + i * 37, static_cast<unsigned char>(i));
        ciphers.push_back(Sm4Cbc(key, iv, inputs.back(), 1));
        Bytes digest(32);
        uint32_t len = 32;
        ASSERT_EQ(UTIL_OK, CommUtil_sha256(inputs.back().data(), static_cast<uint32_t>(inputs.back().size()),
                                           digest.data(), &len));
        digests.push_back(digest);
    }

    std::atomic<int> mismatches{0};
    std::vector<std::thread> threads;
    for (size_t t = 0; t < 4; ++t) {
        // t is copied because the loop goes on changing it. The vectors are shared by reference,
        // are only read here, and outlive the threads, which are joined below.
        threads.emplace_back([&, t] {
            for (int round = 0; round < 200; ++round) {
                // Thread t starts at input t, so threads in step work on different inputs: 0, 1, 2
                // and 3 in round 0.
                const size_t i = (t + static_cast<size_t>(round)) % inputs.size();
                if (Sm4Cbc(key, iv, inputs[i], 1) != ciphers[i] || Sm4Cbc(key, iv, ciphers[i], 0) != inputs[i]) {
                    ++mismatches;
                }
                Bytes digest(32);
                uint32_t len = 32;
                if (CommUtil_sha256(inputs[i].data(), static_cast<uint32_t>(inputs[i].size()), digest.data(),
                                    &len) != UTIL_OK ||
                    digest != digests[i]) {
                    ++mismatches;
                }
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(0, mismatches.load());
}

}  // namespace
