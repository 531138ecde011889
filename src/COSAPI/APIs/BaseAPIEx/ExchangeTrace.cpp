/*
 * Writes the exchange traces to the library's log, either a call's name with its result or a dump
 * of a masked copy of a frame.
 */
#include "APIs/BaseAPIEx/ExchangeTrace.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

#include "DeviceIo/CommUtility/CommUtil.h"

namespace {
constexpr unsigned int kTraceLevel = 4;
}  // namespace

void ExchangeTrace_Code(const char* file, const char* function, unsigned int line, const char* what,
                        const char* name) {
    CommUtil_RecLog(COMMUTIL_IDENT_LIBRARY, kTraceLevel, file, function, line, "%s return %s", what, name);
}

void ExchangeTrace_Frame(const char* file, const char* function, unsigned int line, const char* title,
                         const uint8_t* data, uint64_t length, uint64_t visible) {
    if (data == nullptr) length = 0;
    // The extra byte keeps the buffer non-empty for length 0. Without memory the trace is dropped
    // and the exchange goes on.
    std::unique_ptr<uint8_t[]> shown(new (std::nothrow) uint8_t[length + 1]);
    if (!shown) return;
    std::memset(shown.get(), 0, length + 1);
    // With length 64 and visible 8, 56 bytes stay zero.
    std::memcpy(shown.get(), data, std::min(length, visible));
    CommUtil_RecData(COMMUTIL_IDENT_LIBRARY, kTraceLevel, file, function, line, title, shown.get(), length);
}
