// Byte strings for the cryptographic helpers' tests: hex vectors, fixed
// patterns and random inputs.
#pragma once

#include <openssl/rand.h>

#include <cstdint>
#include <string>
#include <vector>

namespace cryptotest {

using Bytes = std::vector<unsigned char>;

inline Bytes FromHex(const std::string& hex) {
    Bytes out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) {
        out.push_back(static_cast<unsigned char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    }
    return out;
}

inline Bytes FromText(const std::string& text) { return Bytes(text.begin(), text.end()); }

inline Bytes Random(size_t n) {
    Bytes out(n);
    if (n != 0 && RAND_bytes(out.data(), static_cast<int>(n)) != 1) {
        out.clear();
    }
    return out;
}

inline uint32_t Size(const Bytes& b) { return static_cast<uint32_t>(b.size()); }

}  // namespace cryptotest
