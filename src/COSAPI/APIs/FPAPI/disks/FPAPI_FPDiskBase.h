// The fingerprint family of the fingerprint disks (COS types 22, 29, 30
// and 177): commands under the channel key when the core asks for it (the
// three types) and in plain otherwise (177).
#pragma once

#include "APIs/BaseAPIEx/BaseAPIEx_DulkZQ.h"
#include "APIs/FPAPI/disks/FPAPI_SectorDisk.h"

class FPAPI_FPDiskBase : public FPAPI_SectorDisk {
public:
    FPAPI_FPDiskBase(BaseAPIEx_DulkZQ* exchange, bool useCryptParam) : FPAPI_SectorDisk(exchange, useCryptParam) {}
};

class FPAPI_FPDiskType1 : public FPAPI_FPDiskBase {
public:
    using FPAPI_FPDiskBase::FPAPI_FPDiskBase;
};

class FPAPI_FPDiskType2 : public FPAPI_FPDiskBase {
public:
    using FPAPI_FPDiskBase::FPAPI_FPDiskBase;
};

class FPAPI_FPDiskType3 : public FPAPI_FPDiskBase {
public:
    using FPAPI_FPDiskBase::FPAPI_FPDiskBase;
};
