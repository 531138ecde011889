// Device management of the SKF key behind a cascade module (COS type 193):
// the device information APDU inside a module frame, chunked on the pipes.
#pragma once

#include "APIs/DevAPI/keys/DevAPI_SKFKeyBase.h"
#include "APIs/SKFAPI/SkfBinding.h"
#include "Protocols/CmdSet_BinStream.h"
#include "Protocols/CmdSet_UartUKeyEx.h"

class DevAPI_SKFUartUKey : public DevAPI_SKFKeyBase<skf::UsbBinding, CmdSet_UartUKeyEx, CmdSet_BinStream> {
public:
    using DevAPI_SKFKeyBase::DevAPI_SKFKeyBase;
};
