// A status byte to library code table, looked up row by row.
#pragma once

#include <cstdint>
#include <span>

struct ByteCodeRow {
    uint8_t byte;
    uint32_t code;
};

inline uint32_t ByteCodeTable_Lookup(std::span<const ByteCodeRow> rows, uint8_t byte, uint32_t otherwise) {
    for (const ByteCodeRow& row : rows) {
        if (row.byte == byte) return row.code;
    }
    return otherwise;
}
