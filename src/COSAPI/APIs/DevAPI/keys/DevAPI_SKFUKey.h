// Device management of the vendor-class SKF keys (COS types 169 and 196):
// "TRVX" C0 frames on the bulk pipes.
#pragma once

#include "APIs/DevAPI/keys/DevAPI_SKFKeyBase.h"
#include "APIs/SKFAPI/SkfBinding.h"
#include "Protocols/CmdSet_BinStream.h"
#include "Protocols/CmdSet_UKeyEx.h"

class DevAPI_SKFUKey : public DevAPI_SKFKeyBase<skf::UsbBinding, CmdSet_UKeyEx, CmdSet_BinStream> {
public:
    using DevAPI_SKFKeyBase::DevAPI_SKFKeyBase;
};
