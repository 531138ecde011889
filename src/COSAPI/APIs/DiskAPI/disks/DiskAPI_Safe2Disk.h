// The disk family of the Safe2 disk (COS type 175): sector numbers as the
// disk counts them.
#pragma once

#include "APIs/DiskAPI/disks/DiskAPI_SafeDiskBlocks.h"

class DiskAPI_Safe2Disk : public DiskAPI_SafeDiskBlocks {
public:
    explicit DiskAPI_Safe2Disk(BaseAPIEx_SafeDisk* exchange) : DiskAPI_SafeDiskBlocks(exchange, 0) {}
};
