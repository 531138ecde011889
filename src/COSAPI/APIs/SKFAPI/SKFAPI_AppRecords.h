// The records of the application, file and container operations. The key
// gives most fields their meaning; the family only moves them and turns the
// byte order of their numbers (held here in host order, big-endian on the
// wire).
#pragma once

#include <cstdint>

// A new application: its 80-byte creation body in field order. The two
// PINs travel in clear, as the key needs them: wipe the record after use.
struct Struct_cosAPPLICATIONINFO {
    uint8_t name[32];
    uint8_t adminPin[16];
    uint32_t adminPinRetryCount;
    uint8_t userPin[16];
    uint32_t userPinRetryCount;
    uint32_t createFileRights;
    uint8_t option1;
    uint8_t option2;
    uint16_t option3;
};

// What opening an application answers (10 bytes); fields named by their
// place in the reply. Which one addresses the application later is the
// key's choice.
struct _COSAPI_SKF_AppOpenInfo {
    uint32_t word0;  // bytes 0-3
    uint8_t byte4;
    uint8_t byte5;
    uint16_t half6;  // bytes 6-7
    uint16_t half8;  // bytes 8-9
};

// A new file, sent as the key's 44-byte file attribute.
struct _COSAPI_SKF_FileAttr {
    uint8_t name[32];
    uint32_t fileSize;
    uint32_t readRights;
    uint32_t writeRights;
};

// What the key tells of a file: the three numbers of its attribute.
struct _COSAPI_SKF_FileInfo {
    uint32_t fileSize;
    uint32_t readRights;
    uint32_t writeRights;
};

// What the key tells of a container (11 bytes, no padding); fields named by
// their place in the reply.
#pragma pack(push, 1)
struct _COSAPI_SKF_ContainerInfo {
    uint8_t byte0;
    uint32_t word1;  // bytes 1-4
    uint32_t word5;  // bytes 5-8
    uint8_t byte9;
    uint8_t byte10;
};
#pragma pack(pop)
static_assert(sizeof(_COSAPI_SKF_ContainerInfo) == 11);
