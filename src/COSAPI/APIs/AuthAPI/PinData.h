// Command data that holds PINs: wiped when it goes.
#pragma once

#include <openssl/crypto.h>

#include <cstddef>
#include <cstdint>
#include <vector>

struct PinData {
    std::vector<uint8_t> bytes;
    ~PinData() {
        if (!bytes.empty()) OPENSSL_cleanse(bytes.data(), bytes.size());
    }
    void add(const uint8_t* data, size_t length) {
        if (length > 0) bytes.insert(bytes.end(), data, data + length);
    }
};
