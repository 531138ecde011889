// The fingerprint family of the QOLN fingerprint disk and the tax disk (COS
// types 17 and 59): as the Dulk disks, except that an enrolment goes into
// the slot the caller names (its index the data of 0x01) and a completed
// enrolment yields that slot, with no list taken.
#pragma once

#include <cstdint>

#include "APIs/BaseAPIEx/BaseAPIEx_DulkZQ.h"
#include "APIs/FPAPI/disks/FPAPI_DulkDisk.h"

class FPAPI_FPDiskQOLN : public FPAPI_DulkDisk {
public:
    explicit FPAPI_FPDiskQOLN(BaseAPIEx_DulkZQ* exchange) : FPAPI_DulkDisk(exchange) {}

    // The message's record must be an index record of at most 255.
    uint32_t enrollFP(void* handle, const _cosDeviceContext* settings, const _COSAPI_EnrollFPMessage* message) override;
    uint32_t getEnrollFPState(void* handle, const _cosDeviceContext* settings, const _COSAPI_GetFPStatusParam* param,
                              _COSAPI_FPRecord* record) override;

private:
    uint64_t m_enrollIndex = 0;
};
