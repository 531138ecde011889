// Record files built by hand from their byte layout, independently of the
// storage code: 30,893 bytes with the state word at 4, the serial at 8, the
// name at 40, the type at 168, the data length at 169 and the data at 173.
#pragma once

#include <cstdint>
#include <string>

constexpr size_t kRecordFileBytes = 30893;

inline void putLittleEndian32(std::string* bytes, size_t offset, uint32_t value) {
    for (size_t i = 0; i < 4; ++i) (*bytes)[offset + i] = static_cast<char>(value >> (8 * i));
}

inline std::string recordBytes(uint32_t state, const std::string& serial, const std::string& name, uint8_t type,
                               uint32_t dataLength, const std::string& data) {
    std::string bytes(kRecordFileBytes, '\0');
    putLittleEndian32(&bytes, 4, state);
    bytes.replace(8, serial.size(), serial);
    bytes.replace(40, name.size(), name);
    bytes[168] = static_cast<char>(type);
    putLittleEndian32(&bytes, 169, dataLength);
    bytes.replace(173, data.size(), data);
    return bytes;
}

// A type-1 record: the module's template index, big-endian.
inline std::string indexRecordBytes(const std::string& serial, const std::string& name, uint32_t index) {
    std::string data = {static_cast<char>(index >> 24), static_cast<char>(index >> 16),
                        static_cast<char>(index >> 8), static_cast<char>(index)};
    return recordBytes(0, serial, name, 1, 4, data);
}

inline const std::string kSerialA = std::string("SERIAL-A-0123456789abcdefghijklm", 32);
inline const std::string kSerialB = std::string("SERIAL-B-0123456789abcdefghijklm", 32);
