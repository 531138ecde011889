// The fingerprint family of the Dulk-line disks (COS types 13 to 15):
// commands always under the Dulk exchange's channel key.
#pragma once

#include "APIs/FPAPI/disks/FPAPI_SectorDisk.h"

class FPAPI_DulkDisk : public FPAPI_SectorDisk {
public:
    explicit FPAPI_DulkDisk(BaseAPIEx_Dulk* exchange) : FPAPI_SectorDisk(exchange, true) {}
};
