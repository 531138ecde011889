// Names of the library's return codes as the service reports them: the text
// of every failed bus reply and of the service's log lines.
#pragma once

#include <cstdint>

// The library's name of `code`, and "FILE_EXISTS" for 0x80000044, which the
// service reports for a finger that is already enrolled. "OK" for 0 and
// "unknown error type" for codes without a name.
const char* QZV_Util_GetCOSAPIRetString(uint32_t code);
