// Frame traces of the exchanges, written at level 4 under the library's
// ident only while the library-wide trace switch is on. A dump shows the
// frame's head and blanks the rest, so PINs, keys and templates carried in
// plain commands never reach the log.
#pragma once

#include <cstdint>

#include "DeviceIo/DeviceContext.h"

// "<what> return <name>".
void ExchangeTrace_Code(const char* file, const char* function, unsigned int line, const char* what,
                        const char* name);
// A titled hex dump of data with every byte from visible on written as 00.
void ExchangeTrace_Frame(const char* file, const char* function, unsigned int line, const char* title,
                         const uint8_t* data, uint64_t length, uint64_t visible);

#define EXCHANGE_TRACE_CODE(what, name)                                           \
    do {                                                                          \
        if (g_COSAPI_LibConfigure.load(std::memory_order_relaxed) != 0)           \
            ExchangeTrace_Code(__FILE__, __func__, __LINE__, (what), (name));     \
    } while (0)

#define EXCHANGE_TRACE_FRAME(title, data, length, visible)                                         \
    do {                                                                                           \
        if (g_COSAPI_LibConfigure.load(std::memory_order_relaxed) != 0)                            \
            ExchangeTrace_Frame(__FILE__, __func__, __LINE__, (title), (data), (length), (visible)); \
    } while (0)
