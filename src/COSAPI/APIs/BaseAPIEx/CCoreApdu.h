// One command of the CCore TF card's families: an extended case-3 APDU of
// class 0x80 (Lc 0 and no data where there is none, no Le) through the CCore
// exchange, its status word mapped by RecvParser_SKF. The card's reply data
// is left in reply.
#pragma once

#include <cstddef>
#include <cstdint>

#include "APIs/BaseAPIEx/BaseAPIEx_CCore.h"
#include "Protocols/CmdSet_UKeyEx.h"

uint32_t CCoreApdu(BaseAPIEx_CCore& exchange, void* handle, const _cosDeviceContext* settings, uint8_t ins,
                   uint8_t p1, uint8_t p2, const uint8_t* data, size_t length, CmdSet_UKeyEx* reply);
