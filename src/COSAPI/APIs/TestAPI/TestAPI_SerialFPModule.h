// The fingerprint modules' self-tests on a serial line: module commands go
// through the serial exchange's retrying form, and the validity check has
// its own time-out.
#pragma once

#include <cstdint>
#include <memory>

#include "APIs/TestAPI/TestAPI_FPModule.h"
#include "COSCommon.h"
#include "DeviceIo/DeviceContext.h"
#include "Protocols/RecvParser_SModule.h"

class BaseAPIEx_SerialFPModule;
class CmdSet_SModule;

class TestAPI_SerialFPModule : public TestAPI_FPModule {
public:
    // Time-out of the validity check.
    static constexpr uint64_t kCheckValidTimeoutMs = 300;

    explicit TestAPI_SerialFPModule(BaseAPIEx_SerialFPModule* baseAPI);
    ~TestAPI_SerialFPModule() override;

protected:
    uint32_t checkObjects() const override;
    uint32_t moduleCommand(void* handle, const _cosDeviceContext* settings, uint8_t cmd, const uint8_t* data,
                           uint64_t length, CmdSet_SModule& reply, bool readsData) override;

private:
    BaseAPIEx_SerialFPModule* m_baseAPI;  // not owned
    // Status parser of the retrying form.
    std::unique_ptr<RecvParser_SModule> m_private;
};
