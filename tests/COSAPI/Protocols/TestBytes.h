// Hex text to bytes for the tests' literal examples.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

inline std::vector<uint8_t> Hex(const std::string& text) {
    std::vector<uint8_t> out;
    std::istringstream in(text);
    std::string token;
    while (in >> token) out.push_back(static_cast<uint8_t>(std::strtoul(token.c_str(), nullptr, 16)));
    return out;
}

inline std::string ToHex(const std::vector<uint8_t>& bytes) {
    static const char* digits = "0123456789ABCDEF";
    std::string s;
    for (size_t i = 0; i < bytes.size(); ++i) {
        if (i) s += ' ';
        s += digits[bytes[i] >> 4];
        s += digits[bytes[i] & 15];
    }
    return s;
}

// Runs a serialiser with the buffer convention: size query, then the bytes.
template <class Fn>
std::vector<uint8_t> Produce(Fn&& fn, uint32_t* rc) {
    uint64_t len = 0;
    *rc = fn(nullptr, &len);
    if (*rc != 0) return {};
    std::vector<uint8_t> out(len);
    *rc = fn(out.data(), &len);
    out.resize(*rc == 0 ? len : 0);
    return out;
}
