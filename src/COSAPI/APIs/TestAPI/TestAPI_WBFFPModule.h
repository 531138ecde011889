// The vendor-class USB fingerprint modules' self-tests: module commands go
// through the device's vendor-tag exchange.
#pragma once

#include <cstdint>
#include <memory>

#include "APIs/TestAPI/TestAPI_FPModule.h"
#include "COSCommon.h"
#include "DeviceIo/DeviceContext.h"

class BaseAPIEx_WBFKey;
class CmdSet_SModule;

class TestAPI_WBFFPModule : public TestAPI_FPModule {
public:
    explicit TestAPI_WBFFPModule(BaseAPIEx_WBFKey* baseAPI);
    ~TestAPI_WBFFPModule() override;

protected:
    uint32_t checkObjects() const override;
    uint32_t moduleCommand(void* handle, const _cosDeviceContext* settings, uint8_t cmd, const uint8_t* data,
                           uint64_t length, CmdSet_SModule& reply, bool readsData) override;

private:
    BaseAPIEx_WBFKey* m_baseAPI;  // not owned
    std::unique_ptr<uint8_t> m_private;
};
