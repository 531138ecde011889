// The records that the SKF device and PIN operations fill. Both hold the
// key's reply bytes as they arrived: no field is converted to the host's
// byte order, so a 16-bit field whose reply bytes are 01 02 reads 0x0201 on
// a little-endian host.
#pragma once

#include <cstddef>
#include <cstdint>

// The key's device information: the first 234 bytes of its reply, each
// field at its reply offset.
struct _COSAPI_SKF_DevInfo {
    uint16_t version;             // 0
    uint16_t specVersion;         // 2
    uint8_t manufacturer[64];     // 4
    uint8_t issuer[64];           // 68
    uint8_t label[32];            // 132
    uint8_t serialNumber[32];     // 164
    uint16_t hwVersion;           // 196
    uint16_t firmwareVersion;     // 198
    uint32_t algSymCap;           // 200
    uint32_t algAsymCap;          // 204
    uint32_t algHashCap;          // 208
    uint32_t devAuthAlgId;        // 212
    uint32_t totalSpace;          // 216
    uint32_t freeSpace;           // 220
    uint16_t maxEccBufferSize;    // 224
    uint16_t maxBufferSize;       // 226
    uint16_t reservedWord;        // 228
    uint8_t reservedByte1;        // 230
    uint8_t reservedByte2;        // 231
    uint16_t reservedWord2;       // 232
};

// The reply bytes of the device information that the record holds.
constexpr size_t kSkfDevInfoReplyBytes = 234;

static_assert(offsetof(_COSAPI_SKF_DevInfo, specVersion) == 2);
static_assert(offsetof(_COSAPI_SKF_DevInfo, manufacturer) == 4);
static_assert(offsetof(_COSAPI_SKF_DevInfo, serialNumber) == 164);
static_assert(offsetof(_COSAPI_SKF_DevInfo, hwVersion) == 196);
static_assert(offsetof(_COSAPI_SKF_DevInfo, firmwareVersion) == 198);
static_assert(offsetof(_COSAPI_SKF_DevInfo, algSymCap) == 200);
static_assert(offsetof(_COSAPI_SKF_DevInfo, freeSpace) == 220);
static_assert(offsetof(_COSAPI_SKF_DevInfo, maxEccBufferSize) == 224);
static_assert(offsetof(_COSAPI_SKF_DevInfo, reservedByte1) == 230);
static_assert(offsetof(_COSAPI_SKF_DevInfo, reservedWord2) == 232);

// The key's three bytes on one PIN, in reply order. The key's firmware gives
// them their meaning (commonly the most tries, the tries left and whether the
// PIN is still the default one); this layer only carries them.
struct _COSAPI_SKF_PinInfo {
    uint8_t maxRetries;
    uint8_t retriesLeft;
    uint8_t defaultPin;
};

static_assert(sizeof(_COSAPI_SKF_PinInfo) == 3);
