/*
 * Converts between raw bytes and hex text, with readHexFile passing a whole file's text through
 * fromHex, so files follow the same parsing rules as strings.
 */
#include "sim/module/Bytes.h"

#include <cctype>
#include <fstream>
#include <sstream>

namespace modulesim {

namespace {

int hexValue(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

std::optional<Bytes> fromHex(std::string_view text)
{
    Bytes out;
    // A value of -1 means no half byte is pending, so "0A" goes through high = 0 and then pushes
    // 0x0A.
    int high = -1;
    for (char c : text) {
        // The cast is needed because isspace is undefined for negative char values.
        if (std::isspace(static_cast<unsigned char>(c))) continue;
        int v = hexValue(c);
        if (v < 0) return std::nullopt;
        if (high < 0) {
            high = v;
        } else {
            out.push_back(static_cast<uint8_t>((high << 4) | v));
            high = -1;
        }
    }
    // A leftover half byte means an odd digit count, while empty text gives an empty result.
    if (high >= 0) return std::nullopt;
    return out;
}

std::string toHex(const uint8_t* data, size_t length)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(length * 2);
    for (size_t i = 0; i < length; ++i) {
        out.push_back(digits[data[i] >> 4]);
        out.push_back(digits[data[i] & 0x0F]);
    }
    return out;
}

Bytes fromText(std::string_view text)
{
    return Bytes(text.begin(), text.end());
}

std::optional<Bytes> readHexFile(const std::string& path)
{
    std::ifstream in(path);
    if (!in) return std::nullopt;
    std::stringstream all;
    all << in.rdbuf();
    return fromHex(all.str());
}

}  // namespace modulesim
