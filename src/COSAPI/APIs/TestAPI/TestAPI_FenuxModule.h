// The self-tests of the fingerprint module behind a USB mass-storage
// interface: module commands go through the module's disk exchange with a
// zeroed record (the read phase asks for its default count), and the
// validity check is always sent.
#pragma once

#include <cstdint>
#include <memory>

#include "APIs/TestAPI/TestAPI_FPModule.h"
#include "COSCommon.h"
#include "DeviceIo/DeviceContext.h"

class BaseAPIEx_FenuxModule;
class CmdSet_SModule;

class TestAPI_FenuxModule : public TestAPI_FPModule {
public:
    explicit TestAPI_FenuxModule(BaseAPIEx_FenuxModule* baseAPI);
    ~TestAPI_FenuxModule() override;

protected:
    uint32_t checkObjects() const override;
    uint32_t moduleCommand(void* handle, const _cosDeviceContext* settings, uint8_t cmd, const uint8_t* data,
                           uint64_t length, CmdSet_SModule& reply, bool readsData) override;

private:
    BaseAPIEx_FenuxModule* m_baseAPI;  // not owned
    std::unique_ptr<uint8_t> m_private;
};
