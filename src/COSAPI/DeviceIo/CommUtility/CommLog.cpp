// System-log records of the library and the service: one record per call,
// the log opened and closed around it.
#include <syslog.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "DeviceIo/CommUtility/CommUtil.h"

namespace {

constexpr size_t kLogBufferBytes = 1024 * 1024;
constexpr const char* kDefaultIdent = "trelvonix";
constexpr const char* kNullText = "(null)";

// The ident given to openlog stays in force until closelog; serialising the
// open, write and close keeps one thread's ident off another thread's record.
std::mutex& logMutex() {
    static std::mutex mutex;
    return mutex;
}

int levelToPriority(unsigned int level) {
    switch (level) {
        case 0: return LOG_CRIT;
        case 1: return LOG_ERR;
        case 2: return LOG_WARNING;
        case 3: return LOG_INFO;
        default: return LOG_DEBUG;
    }
}

const char* orNull(const char* text) { return text != nullptr ? text : kNullText; }

void writeRecord(const char* ident, unsigned int level, const char* file, const char* function,
                 unsigned int line, const char* message) {
    std::lock_guard<std::mutex> guard(logMutex());
    openlog(ident != nullptr ? ident : kDefaultIdent, LOG_CONS | LOG_PID, LOG_SYSLOG);
    syslog(levelToPriority(level), "%s:%d:%s: %s", orNull(file), static_cast<int>(line), orNull(function),
           message);
    closelog();
}

}  // namespace

// A message longer than the buffer is cut at the buffer's end.
extern "C" uint32_t CommUtil_RecLog(const char* ident, unsigned int level, const char* file, const char* function,
                                    unsigned int line, const char* format, ...) {
    char* buffer = static_cast<char*>(std::malloc(kLogBufferBytes));
    if (buffer == nullptr) return UTIL_HOST_MEMORY;
    buffer[0] = '\0';
    if (format != nullptr) {
        va_list args;
        va_start(args, format);
        if (std::vsnprintf(buffer, kLogBufferBytes, format, args) < 0) buffer[0] = '\0';
        va_end(args);
    }
    writeRecord(ident, level, file, function, line, buffer);
    std::free(buffer);
    return UTIL_OK;
}

// A dump whose text does not fit the buffer is cut after the last whole byte.
extern "C" uint32_t CommUtil_RecData(const char* ident, unsigned int level, const char* file, const char* function,
                                     unsigned int line, const char* title, const unsigned char* data,
                                     size_t length) {
    static const char kDigits[] = "0123456789abcdef";
    char* buffer = static_cast<char*>(std::malloc(kLogBufferBytes));
    if (buffer == nullptr) return UTIL_HOST_MEMORY;
    int header = std::snprintf(buffer, kLogBufferBytes, "DATA[ %s ] length [ %zd ]: ", orNull(title),
                               static_cast<ssize_t>(length));
    size_t used = header < 0 ? 0 : static_cast<size_t>(header);
    if (used >= kLogBufferBytes) used = kLogBufferBytes - 1;
    buffer[used] = '\0';
    if (data != nullptr) {
        for (size_t i = 0; i < length && used + 2 < kLogBufferBytes; ++i) {
            buffer[used++] = kDigits[data[i] >> 4];
            buffer[used++] = kDigits[data[i] & 0x0f];
        }
        buffer[used] = '\0';
    }
    writeRecord(ident, level, file, function, line, buffer);
    std::free(buffer);
    return UTIL_OK;
}
