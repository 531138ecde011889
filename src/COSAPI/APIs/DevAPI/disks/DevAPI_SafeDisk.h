// Device management of the Safe disks (COS types 19, 50 and 175) over the
// SafeDisk exchange: the serial number, host authentication by challenge
// and response (also run on every connect), the serial-number write, the
// ISO area, the switch to the loader and APDU pass-through.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "APIs/BaseAPIEx/BaseAPIEx_SafeDisk.h"
#include "APIs/DevAPI/DevAPI.h"
#include "APIs/DevAPI/disks/SecureDiskBlocks.h"

class DevAPI_SafeDisk : public DevAPI {
public:
    static constexpr uint32_t kSupportedDevInfo = 0x8;
    // The key a connect authenticates with.
    static constexpr size_t kConnectKeyIndex = 1;

    explicit DevAPI_SafeDisk(BaseAPIEx_SafeDisk* exchange);

    uint32_t getSupportedDevInfo(uint32_t* mask) override;
    uint32_t getDeviceInfo(void* handle, const _cosDeviceContext* settings, uint32_t mask,
                           _COSAPI_DevInfo* info) override;
    uint32_t initdevice(void* handle, const _cosDeviceContext* settings, const uint8_t* deviceName,
                        size_t length) override;
    uint32_t clearCOS(void* handle, const _cosDeviceContext* settings) override;
    // *length challenge bytes; *length is not changed.
    uint32_t getChallenge(void* handle, const _cosDeviceContext* settings, uint8_t* out, size_t* length) override;
    // Reads a challenge, answers it under key keyIndex (0 or 1); the disk
    // judges the answer itself.
    uint32_t externalAuth(void* handle, const _cosDeviceContext* settings, size_t keyIndex) override;
    uint32_t writeISO(void* handle, const _cosDeviceContext* settings, size_t offset, const uint8_t* data,
                      size_t length) override;
    uint32_t readISO(void* handle, const _cosDeviceContext* settings, size_t offset, uint8_t* out,
                     size_t* length) override;
    uint32_t writeSN(void* handle, const _cosDeviceContext* settings, const uint8_t* serialNumber,
                     size_t length) override;
    // Only APDUs (kCmdSetAPDU); the status word stays in the answer.
    uint32_t sendCommandEx(void* handle, const _cosDeviceContext* settings, _COSAPI_CMDSET_TYPE type,
                           const uint8_t* in, size_t inLength, uint8_t* out, size_t* outLength) override;

    uint32_t innerExternalAuth(void* handle, const _cosDeviceContext* settings, size_t keyIndex,
                               const uint8_t* data, size_t length);
    uint32_t diskToLoader(void* handle, const _cosDeviceContext* settings);

private:
    // BASEAPI_INVALID, then API_PRIVATE_INVALID, else OK.
    uint32_t ready() const;

    secure_disk::Blocks<BaseAPIEx_SafeDisk, ProtocalParam_SafeDisk> m_blocks;
    std::unique_ptr<uint8_t> m_private;
};
