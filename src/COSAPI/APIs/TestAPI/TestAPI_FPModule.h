// Self-tests of the fingerprint modules, whichever exchange carries them:
// the module's SM4 and SM2 cipher self-tests and its proof of being a valid
// device. A transport class supplies how one module command goes out and
// what time-out the validity check gets.
#pragma once

#include <cstdint>

#include "APIs/TestAPI/TestAPI.h"
#include "COSCommon.h"
#include "DeviceIo/DeviceContext.h"

class BaseAPIEx;
class CmdSet_SModule;

class TestAPI_FPModule : public TestAPI {
public:
    static constexpr uint8_t kCmdSelfTest = 0xFE;
    static constexpr uint8_t kCmdCheckValid = 0x08;
    static constexpr uint8_t kSelfTestSM2 = 0x00;
    static constexpr uint8_t kSelfTestSM4On = 0x01;
    static constexpr uint8_t kSelfTestSM4Off = 0x02;

    uint32_t testSM4(void* handle, const _cosDeviceContext* settings, uint8_t selector) override;
    uint32_t testSM2(void* handle, const _cosDeviceContext* settings, uint8_t* out, uint64_t* length) override;
    // Sent only when the module's validity-check flag is set (or the member
    // always checks); otherwise NOT_SUPPORTED, with nothing sent.
    uint32_t checkDeviceValid(void* handle, const _cosDeviceContext* settings) override;

protected:
    // checkValidTimeoutMs 0: the validity check keeps the caller's settings.
    // checkValidAlways: the check is sent whatever the flag says.
    TestAPI_FPModule(BaseAPIEx* exchange, uint64_t checkValidTimeoutMs, bool checkValidAlways = false);

    // Exchange object, then private block.
    virtual uint32_t checkObjects() const = 0;
    // One module command through the exchange, with the crypt parameters in
    // force; the mapped status is the result. readsData: the reply's data
    // buffer is made ready first.
    virtual uint32_t moduleCommand(void* handle, const _cosDeviceContext* settings, uint8_t cmd, const uint8_t* data,
                                   uint64_t length, CmdSet_SModule& reply, bool readsData) = 0;
    // The request of one module command and, for readsData, the reply's
    // data buffer made ready.
    static uint32_t prepareCommand(uint8_t cmd, const uint8_t* data, uint64_t length, CmdSet_SModule& request,
                                   CmdSet_SModule& reply, bool readsData);

private:
    BaseAPIEx* m_exchange;  // not owned
    uint64_t m_checkValidTimeoutMs;
    bool m_checkValidAlways;
};
