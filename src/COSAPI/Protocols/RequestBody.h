// The bytes of a request as the frameless and the SAFE-frame protocols carry
// them: a CmdSet_BinStream's bytes unchanged, a CmdSet_UKeyEx's extended
// APDU. Buffer convention of the serialisers: null out asks for the size; a
// capacity below it is BUFFER_TOO_SMALL with *len left as it was.
#pragma once

#include <cstdint>

#include "Protocols/CmdSet.h"

// Bytes announced without data: ARGUMENTBAD. An empty set gives no bytes.
uint32_t RequestBody_BinStream(const CmdSet& request, uint8_t* out, uint64_t* len);
// The serialiser's refusals (APDU_CASE_INVALID, DATA_LEN_ERROR) come back.
uint32_t RequestBody_UKeyEx(const CmdSet& request, uint8_t* out, uint64_t* len);
