// The sensor bus behind the USB mock-SPI bridge: each operation is one
// opcode frame written to the bridge and, where the bridge answers, its
// status byte and data read back in a second transfer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "APIs/SPIAPI/SPIAPI.h"

class BaseAPIEx_USBMockSPI;
class CmdSet_Simplest;

class SPIAPI_WBFFPModule : public SPIAPI {
public:
    static constexpr uint8_t kOpResetLow = 0x91;
    static constexpr uint8_t kOpResetHigh = 0x92;
    static constexpr uint8_t kOpCsLow = 0x93;
    static constexpr uint8_t kOpCsHigh = 0x94;
    static constexpr uint8_t kOpWrite = 0xA1;
    static constexpr uint8_t kOpRead = 0xA2;
    static constexpr uint8_t kOpIntLevel = 0xA3;
    // The bus length travels in 16 bits.
    static constexpr size_t kMaxBusBytes = 0xFFFF;

    explicit SPIAPI_WBFFPModule(BaseAPIEx_USBMockSPI* baseAPI);
    ~SPIAPI_WBFFPModule() override;

    uint32_t sensorSetReset(void* handle, const _cosDeviceContext* settings, uint8_t level) override;
    uint32_t setCS(void* handle, const _cosDeviceContext* settings, uint8_t level) override;
    uint32_t spiWrite(void* handle, const _cosDeviceContext* settings, const uint8_t* data, size_t length) override;
    uint32_t spiRead(void* handle, const _cosDeviceContext* settings, uint8_t* buffer, size_t* length) override;
    uint32_t getIntLevel(void* handle, const _cosDeviceContext* settings, uint8_t* level) override;

private:
    // Writes the composed frame alone.
    uint32_t writeOnly(void* handle, const _cosDeviceContext* settings, const CmdSet_Simplest& request);
    // Writes the frame, reads the answer into reply and maps its status byte.
    uint32_t writeAndRead(void* handle, const _cosDeviceContext* settings, const CmdSet_Simplest& request,
                          CmdSet_Simplest& reply);

    BaseAPIEx_USBMockSPI* m_baseAPI;  // not owned
    std::unique_ptr<uint8_t> m_private;
};
