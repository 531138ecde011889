// The Dulk exchange of the fingerprint disks and the tax disk: as
// BaseAPIEx_Dulk, with the SafeDisk-family channel key.
#pragma once

#include "APIs/BaseAPIEx/BaseAPIEx_Dulk.h"

class BaseAPIEx_DulkZQ : public BaseAPIEx_Dulk {
public:
    BaseAPIEx_DulkZQ();
    ~BaseAPIEx_DulkZQ() override;
};
