// Device management of the CCore block disk (COS type 44): no raw command;
// device information answers mask 0 alone.
#pragma once

#include "APIs/BaseAPIEx/BaseAPIEx_CCoreCryptStore.h"
#include "APIs/DevAPI/passthrough/DevAPI_PassThroughDevice.h"

class DevAPI_CCoreBlockDisk : public DevAPI_PassThroughDevice<BaseAPIEx_CCoreCryptStore> {
public:
    explicit DevAPI_CCoreBlockDisk(BaseAPIEx_CCoreCryptStore* baseAPI)
        : DevAPI_PassThroughDevice(baseAPI, false, PassThroughInfo::MaskZeroOnly) {}
};
