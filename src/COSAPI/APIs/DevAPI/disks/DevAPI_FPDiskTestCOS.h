// Device management of a fingerprint disk running its test firmware (COS
// type 26): no device information and no channel; clearing restarts the
// disk through a plain vendor command of its own simple disk exchange.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "APIs/BaseAPIEx/BaseAPIEx_DulkZQ.h"
#include "APIs/BaseAPIEx/BaseAPIEx_SimpleDisk.h"
#include "APIs/DevAPI/DevAPI.h"

class DevAPI_FPDiskTestCOS : public DevAPI {
public:
    explicit DevAPI_FPDiskTestCOS(BaseAPIEx_DulkZQ* exchange);

    uint32_t getSupportedDevInfo(uint32_t* mask) override;
    uint32_t getDeviceInfo(void* handle, const _cosDeviceContext* settings, uint32_t mask,
                           _COSAPI_DevInfo* info) override;
    uint32_t initdevice(void* handle, const _cosDeviceContext* settings, const uint8_t* deviceName,
                        size_t length) override;
    uint32_t clearCOS(void* handle, const _cosDeviceContext* settings) override;

    // FC C1 00 00 01 00: the disk restarts.
    uint32_t reboot(void* handle, const _cosDeviceContext* settings);

private:
    BaseAPIEx_DulkZQ* m_exchange;
    std::unique_ptr<BaseAPIEx_SimpleDisk> m_simpleDisk;
};
