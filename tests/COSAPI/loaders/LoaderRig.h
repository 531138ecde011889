// What the loader tests through the library share: the progress a download
// reports, images built from records or lines, and a connection to a device
// listed under a COS type.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "COSAPI.h"
#include "COSAPI/Protocols/TestBytes.h"
#include "COSAPI/hid/HidRig.h"

namespace loadertest {

using Bytes = std::vector<uint8_t>;

// The percents a download reported, in order.
struct Progress {
    std::vector<unsigned long> values;
    static void record(void* user, unsigned long percent) { static_cast<Progress*>(user)->values.push_back(percent); }
};

// One ApduRecordImage record: CLA INS P1 P2 00 Lc (little-endian) data.
inline Bytes Record(uint8_t cla, uint8_t ins, uint8_t p1, uint8_t p2, const Bytes& data) {
    Bytes r{cla, ins, p1, p2, 0x00, static_cast<uint8_t>(data.size()), static_cast<uint8_t>(data.size() >> 8)};
    r.insert(r.end(), data.begin(), data.end());
    return r;
}

inline Bytes Join(const std::vector<Bytes>& pieces) {
    Bytes all;
    for (const Bytes& p : pieces) all.insert(all.end(), p.begin(), p.end());
    return all;
}

// Data bytes of a record: n bytes counting from seed.
inline Bytes Filler(size_t n, uint8_t seed) {
    Bytes data(n);
    for (size_t i = 0; i < n; ++i) data[i] = static_cast<uint8_t>(seed + i * 7);
    return data;
}

// Three records, the last one longer than one report or frame.
inline std::vector<Bytes> ThreeRecords() {
    return {Record(0x80, 0x10, 0x00, 0x00, Filler(2, 1)), Record(0x80, 0x11, 0x01, 0x02, {}),
            Record(0x80, 0x12, 0x00, 0x03, Filler(300, 9))};
}

// The progress of a record walk: each record's offset, then 100.
inline std::vector<unsigned long> RecordProgress(const std::vector<Bytes>& records) {
    size_t total = 0;
    for (const Bytes& r : records) total += r.size();
    std::vector<unsigned long> values;
    size_t pos = 0;
    for (const Bytes& r : records) {
        values.push_back(static_cast<unsigned long>(pos * 100 / total));
        pos += r.size();
    }
    values.push_back(100);
    return values;
}

// Hex text of a line's bytes, upper or lower case.
inline std::string HexText(const Bytes& bytes, bool upper = true) {
    static const char* up = "0123456789ABCDEF";
    static const char* low = "0123456789abcdef";
    std::string s;
    for (uint8_t b : bytes) {
        s += (upper ? up : low)[b >> 4];
        s += (upper ? up : low)[b & 15];
    }
    return s;
}

inline Bytes TextBytes(const std::string& text) { return Bytes(text.begin(), text.end()); }

// A HexLineImage of the lines, every second one ended CR LF, and the
// progress its walk reports: each line's offset, the end's, then 100.
struct LineImage {
    Bytes text;
    std::vector<unsigned long> progress;
};
inline LineImage Lines(const std::vector<Bytes>& lines) {
    std::string text;
    std::vector<size_t> offsets;
    for (size_t i = 0; i < lines.size(); ++i) {
        offsets.push_back(text.size());
        text += HexText(lines[i], i % 2 == 0);
        text += i % 2 == 1 ? "\r\n" : "\n";
    }
    offsets.push_back(text.size());
    LineImage image{TextBytes(text), {}};
    for (size_t o : offsets) image.progress.push_back(static_cast<unsigned long>(o * 100 / text.size()));
    image.progress.push_back(100);
    return image;
}

class LoaderConnection {
public:
    ~LoaderConnection() { close(); }

    uint32_t open(const std::string& name, _COSAPI_COSTYPE cosType, const _cosDeviceContext* settings) {
        close();
        _COSAPI_ENUM_ELEMENT element{};
        element.cosType = cosType;
        if (name.size() >= sizeof element.devName) return ARGUMENTBAD;
        std::copy(name.begin(), name.end(), element.devName);
        return COSAPI_Connect(&element, settings, &m_ctx);
    }
    // Waits until the device is listed under the COS type, then connects.
    bool openListed(const std::string& name, _COSAPI_COSTYPE cosType, const _cosDeviceContext* settings) {
        _COSAPI_ENUM_ELEMENT element{};
        if (!hidtest::Listed(name, cosType, &element)) return false;
        close();
        return COSAPI_Connect(&element, settings, &m_ctx) == OK;
    }
    void close() {
        if (m_ctx != nullptr) COSAPI_DisConnect(m_ctx, nullptr);
        m_ctx = nullptr;
    }
    _COSAPIContext* ctx() const { return m_ctx; }

private:
    _COSAPIContext* m_ctx = nullptr;
};

}  // namespace loadertest
