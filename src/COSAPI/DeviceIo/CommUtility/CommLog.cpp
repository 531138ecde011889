// System-log records of the library and the service: one record per call,
// the log opened and closed around it.
#include <syslog.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <string>

#include "DeviceIo/CommUtility/CommUtil.h"

namespace {

// The largest record text, NUL included.
constexpr size_t kLogBufferBytes = 1024 * 1024;
constexpr size_t kShortRecordBytes = 1024;
// "DATA[  ] length [ <20 digits> ]: " and the NUL.
constexpr size_t kDumpHeaderExtraBytes = 64;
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

bool isControl(unsigned char c) { return c < 0x20 || c == 0x7f; }

// Control characters of a message as \xHH, so that a newline in outside text
// (a user identifier, a finger name) cannot forge a record of its own. Most
// messages have none and are passed on as they are.
const char* withoutControls(const char* message, std::string* escaped) {
    const char* c = message;
    while (*c != '\0' && !isControl(static_cast<unsigned char>(*c))) ++c;
    if (*c == '\0') return message;
    static const char kDigits[] = "0123456789abcdef";
    try {
        escaped->assign(message, c);
        for (; *c != '\0'; ++c) {
            const unsigned char u = static_cast<unsigned char>(*c);
            if (!isControl(u)) {
                escaped->push_back(*c);
                continue;
            }
            const char code[] = {'\\', 'x', kDigits[u >> 4], kDigits[u & 0x0f]};
            escaped->append(code, sizeof(code));
        }
    } catch (const std::bad_alloc&) {
        return "(record dropped: no memory to escape it)";
    }
    return escaped->c_str();
}

void writeRecord(const char* ident, unsigned int level, const char* file, const char* function,
                 unsigned int line, const char* message) {
    std::string escaped;
    message = withoutControls(message, &escaped);
    std::lock_guard<std::mutex> guard(logMutex());
    openlog(ident != nullptr ? ident : kDefaultIdent, LOG_CONS | LOG_PID, LOG_SYSLOG);
    syslog(levelToPriority(level), "%s:%d:%s: %s", orNull(file), static_cast<int>(line), orNull(function),
           message);
    closelog();
}

}  // namespace

// Most records are short: they are formatted on the stack, and only a longer
// one takes a heap buffer of its own size. A message longer than the largest
// buffer is cut at that buffer's end.
extern "C" uint32_t CommUtil_RecLog(const char* ident, unsigned int level, const char* file, const char* function,
                                    unsigned int line, const char* format, ...) {
    char shortBuffer[kShortRecordBytes];
    shortBuffer[0] = '\0';
    char* message = shortBuffer;
    std::unique_ptr<char, decltype(&std::free)> longBuffer(nullptr, &std::free);
    if (format != nullptr) {
        va_list args;
        va_start(args, format);
        va_list again;
        va_copy(again, args);
        const int needed = std::vsnprintf(shortBuffer, sizeof(shortBuffer), format, args);
        va_end(args);
        if (needed < 0) {
            shortBuffer[0] = '\0';
        } else if (static_cast<size_t>(needed) >= sizeof(shortBuffer)) {
            const size_t size = std::min(static_cast<size_t>(needed) + 1, kLogBufferBytes);
            longBuffer.reset(static_cast<char*>(std::malloc(size)));
            if (longBuffer == nullptr) {
                va_end(again);
                return UTIL_HOST_MEMORY;
            }
            message = longBuffer.get();
            if (std::vsnprintf(message, size, format, again) < 0) message[0] = '\0';
        }
        va_end(again);
    }
    writeRecord(ident, level, file, function, line, message);
    return UTIL_OK;
}

// A dump whose text does not fit the buffer is cut after the last whole byte.
extern "C" uint32_t CommUtil_RecData(const char* ident, unsigned int level, const char* file, const char* function,
                                     unsigned int line, const char* title, const unsigned char* data,
                                     size_t length) {
    static const char kDigits[] = "0123456789abcdef";
    const char* const shownTitle = orNull(title);
    // Header, two digits a byte and the NUL, within the largest buffer.
    const size_t wanted = std::strlen(shownTitle) + kDumpHeaderExtraBytes +
                          (data != nullptr ? std::min(length, kLogBufferBytes / 2) * 2 : 0);
    const size_t size = std::min(wanted, kLogBufferBytes);
    char* buffer = static_cast<char*>(std::malloc(size));
    if (buffer == nullptr) return UTIL_HOST_MEMORY;
    int header = std::snprintf(buffer, size, "DATA[ %s ] length [ %zd ]: ", shownTitle, static_cast<ssize_t>(length));
    size_t used = header < 0 ? 0 : static_cast<size_t>(header);
    if (used >= size) used = size - 1;
    buffer[used] = '\0';
    if (data != nullptr) {
        for (size_t i = 0; i < length && used + 2 < size; ++i) {
            buffer[used++] = kDigits[data[i] >> 4];
            buffer[used++] = kDigits[data[i] & 0x0f];
        }
        buffer[used] = '\0';
    }
    writeRecord(ident, level, file, function, line, buffer);
    std::free(buffer);
    return UTIL_OK;
}
