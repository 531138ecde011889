// The disk family of the Safe disks (COS types 19 and 50): sector numbers
// count from sector 524,288 of the disk.
#pragma once

#include "APIs/DiskAPI/disks/DiskAPI_SafeDiskBlocks.h"

class DiskAPI_SafeDisk : public DiskAPI_SafeDiskBlocks {
public:
    static constexpr uint64_t kBlockOffset = 524288;
    explicit DiskAPI_SafeDisk(BaseAPIEx_SafeDisk* exchange) : DiskAPI_SafeDiskBlocks(exchange, kBlockOffset) {}
};
