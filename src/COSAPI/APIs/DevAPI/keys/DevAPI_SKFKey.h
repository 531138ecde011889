// Device management of the HID SKF keys (COS types 9 and 140): reports on the
// channel of filter byte D0.
#pragma once

#include "APIs/DevAPI/keys/DevAPI_SKFKeyBase.h"
#include "APIs/SKFAPI/SkfBinding.h"
#include "Protocols/CmdSet_BinStream.h"
#include "Protocols/CmdSet_UKeyEx.h"

class DevAPI_SKFKey : public DevAPI_SKFKeyBase<skf::HidBinding, CmdSet_UKeyEx, CmdSet_BinStream> {
public:
    using DevAPI_SKFKeyBase::DevAPI_SKFKeyBase;
};
