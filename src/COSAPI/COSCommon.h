// The library's return codes with the transport and utility code sets that
// the conversions carry up into them. Every layer of the library returns
// these codes, so this header is the one every layer may include.
#pragma once

#include "COSReturnCode.h"
#include "DeviceIo/CommUtility/CommUtilRet.h"
#include "DeviceIo/DeviceIoRet.h"
