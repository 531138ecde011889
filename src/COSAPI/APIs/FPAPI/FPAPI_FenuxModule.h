// The match-on-chip module behind a USB mass-storage interface. Its polls
// are sent again while the module asks for the command again (status FF),
// its list verification needs no feature flag, it takes the enrolment slot
// before the start command is sent, and it offers no calibration.
#pragma once

#include <cstdint>

#include "APIs/BaseAPIEx/BaseAPIEx_FenuxModule.h"
#include "APIs/FPAPI/FPAPI_MOCModule.h"

class FPAPI_FenuxModule : public FPAPI_MOCModule {
public:
    // Polls sent for one poll while the module answers FF.
    static constexpr unsigned kPollTries = 11;
    // Bytes the read phase asks for with each image block.
    static constexpr uint64_t kImageBlockReadLen = 3500;

    explicit FPAPI_FenuxModule(BaseAPIEx_FenuxModule* base);

    // Not offered: NOT_SUPPORTED.
    uint32_t calibrateFP(void* handle, const _cosDeviceContext* settings) override;

    static const MOCModuleTraits kTraits;

protected:
    uint32_t transact(void* handle, const _cosDeviceContext* settings, const CmdSet_SModule& request,
                      CmdSet_SModule& reply) override;

    BaseAPIEx_FenuxModule* m_fenux;
};
