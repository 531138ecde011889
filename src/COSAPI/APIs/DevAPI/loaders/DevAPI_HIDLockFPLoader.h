// Device management of the HID door-lock module's loader: the e-wallet
// loaders' download and raw bytes, with the RW817 report train (no report
// read after a reply).
#pragma once

#include "APIs/DevAPI/loaders/HidRecordLoader.h"

class DevAPI_HIDLockFPLoader : public HidRecordLoader {
public:
    explicit DevAPI_HIDLockFPLoader(BaseAPIEx_HIDKey* baseAPI) : HidRecordLoader(baseAPI, Train::NoTrailingReport) {}
};
