// Self-tests of the fingerprint modules on a serial line: the module's SM4
// and SM2 cipher self-tests and its proof of being a valid device, through
// the serial exchange's retrying form.
#pragma once

#include <cstdint>
#include <memory>

#include "APIs/TestAPI/TestAPI.h"
#include "COSCommon.h"
#include "DeviceIo/DeviceContext.h"
#include "Protocols/RecvParser_SModule.h"

class BaseAPIEx_SerialFPModule;
class CmdSet_SModule;

class TestAPI_SerialFPModule : public TestAPI {
public:
    static constexpr uint8_t kCmdSelfTest = 0xFE;
    static constexpr uint8_t kCmdCheckValid = 0x08;
    static constexpr uint8_t kSelfTestSM2 = 0x00;
    static constexpr uint8_t kSelfTestSM4On = 0x01;
    static constexpr uint8_t kSelfTestSM4Off = 0x02;
    // Time-out of the validity check.
    static constexpr uint64_t kCheckValidTimeoutMs = 300;

    explicit TestAPI_SerialFPModule(BaseAPIEx_SerialFPModule* baseAPI);
    ~TestAPI_SerialFPModule() override;

    uint32_t testSM4(void* handle, const _cosDeviceContext* settings, uint8_t selector) override;
    uint32_t testSM2(void* handle, const _cosDeviceContext* settings, uint8_t* out, uint64_t* length) override;
    // Sent only when the module's validity-check flag is set; otherwise 0.
    uint32_t checkDeviceValid(void* handle, const _cosDeviceContext* settings) override;

private:
    uint32_t checkObjects() const;
    uint32_t moduleCommand(void* handle, const _cosDeviceContext* settings, uint8_t cmd, const uint8_t* data,
                           uint64_t length, CmdSet_SModule& reply, bool readsData);

    BaseAPIEx_SerialFPModule* m_baseAPI;  // not owned
    // Status parser of the retrying form.
    std::unique_ptr<RecvParser_SModule> m_private;
};
