// Device management of the serial SKF key (COS type 195): module frames,
// encrypted while a session key is in force; the raw command is an APDU
// carried in a module frame.
#pragma once

#include "APIs/DevAPI/keys/DevAPI_SKFKeyBase.h"
#include "APIs/SKFAPI/SkfBinding.h"
#include "Protocols/CmdSet_UKeyBin.h"
#include "Protocols/CmdSet_UKeyEx.h"

class DevAPI_SKFSerial : public DevAPI_SKFKeyBase<skf::SerialBinding, CmdSet_UKeyEx, CmdSet_UKeyBin> {
public:
    using DevAPI_SKFKeyBase::DevAPI_SKFKeyBase;
};
