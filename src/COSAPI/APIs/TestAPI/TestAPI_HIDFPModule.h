// The self-tests of the match-on-chip modules on the HID transport: module
// commands go through the device's report exchange.
#pragma once

#include <cstdint>
#include <memory>

#include "APIs/TestAPI/TestAPI_FPModule.h"
#include "COSCommon.h"
#include "DeviceIo/DeviceContext.h"

class BaseAPIEx_HIDKey;
class CmdSet_SModule;

class TestAPI_HIDFPModule : public TestAPI_FPModule {
public:
    explicit TestAPI_HIDFPModule(BaseAPIEx_HIDKey* baseAPI);
    ~TestAPI_HIDFPModule() override;

protected:
    uint32_t checkObjects() const override;
    uint32_t moduleCommand(void* handle, const _cosDeviceContext* settings, uint8_t cmd, const uint8_t* data,
                           uint64_t length, CmdSet_SModule& reply, bool readsData) override;

private:
    BaseAPIEx_HIDKey* m_baseAPI;  // not owned
    std::unique_ptr<uint8_t> m_private;
};
