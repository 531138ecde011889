// Device management of the e-wallets' loaders behind HID reports: the
// ApduRecordImage download and raw bytes, with the default report train.
#pragma once

#include "APIs/DevAPI/loaders/HidRecordLoader.h"

class DevAPI_EWalletLoader : public HidRecordLoader {
public:
    explicit DevAPI_EWalletLoader(BaseAPIEx_HIDKey* baseAPI) : HidRecordLoader(baseAPI, Train::WithTrailingReport) {}
};
