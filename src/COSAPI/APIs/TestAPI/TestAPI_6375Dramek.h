// The test family of the 6375 key (COS type 188): index-file records
// written in SAFE frames of class word 0x0570, and the quantum-key usage
// counter read with the APDU 80 EB 00 00 (class word 0x0470). Every command
// carries a tag from the strong random source.
#pragma once

#include <cstdint>
#include <memory>

#include "APIs/BaseAPIEx/BaseAPIEx_6375Dramek.h"
#include "APIs/TestAPI/TestAPI.h"

class TestAPI_6375Dramek : public TestAPI {
public:
    // One index-file record.
    static constexpr uint64_t kRecordBytes = 8194;

    explicit TestAPI_6375Dramek(BaseAPIEx_6375Dramek* baseAPI);
    ~TestAPI_6375Dramek() override;

    // count records of kRecordBytes from records, numbered from block x
    // count (mod 65536), each in three parts. A block byte above 127 or no
    // records: ARGUMENTBAD; count 0 sends nothing.
    uint32_t writeIndexFile(void* handle, const _cosDeviceContext* settings, uint8_t block, uint16_t count,
                            const uint8_t* records) override;
    // The usage value of the selector's key.
    uint32_t getQuantumKeyUsage(void* handle, const _cosDeviceContext* settings, uint8_t selector,
                                uint32_t* usage) override;

private:
    uint32_t checkObjects() const;

    BaseAPIEx_6375Dramek* m_baseAPI;  // not owned
    std::unique_ptr<uint8_t> m_private;
};
