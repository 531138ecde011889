// Time, process ids and the byte and hex-text helpers.
#include "DeviceIo/CommUtility/CommUtil.h"

#include <sys/syscall.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>

// Sleeps the whole time; the count is widened so long sleeps do not wrap.
extern "C" uint32_t CommUtil_Sleep(uint32_t ms) {
    timespec wait{};
    wait.tv_sec = static_cast<time_t>(ms / 1000);
    // The remainder below one second, in nanoseconds: 2500 ms gives 2 s and 500,000,000 ns.
    wait.tv_nsec = static_cast<long>(ms % 1000) * 1000000L;
    // nanosleep writes the unslept time back into wait, so a sleep cut short by a signal goes on
    // with the rest instead of starting over. Any other error ends the loop.
    while (nanosleep(&wait, &wait) != 0 && errno == EINTR) {
    }
    return UTIL_OK;
}

extern "C" uint64_t CommUtil_GetTickCount(void) {
    timeval now{};
    gettimeofday(&now, nullptr);
    // Microseconds are cut, not rounded: 1,999 us add 1 ms. The clock can be set back, so a later
    // call may return a smaller number.
    return static_cast<uint64_t>(now.tv_sec) * 1000u + static_cast<uint64_t>(now.tv_usec) / 1000u;
}

extern "C" pid_t CommUtil_GetPID(void) { return getpid(); }

extern "C" pid_t CommUtil_GetTID(void) { return static_cast<pid_t>(syscall(SYS_gettid)); }

// The library is built for little-endian hosts only.
extern "C" int CommUtil_IsLittleEndian(void) { return 1; }

extern "C" void CommUtil_ReverseData(unsigned char* buffer, size_t length) {
    // The length test also keeps length - 1 below from wrapping when length is 0.
    if (buffer == nullptr || length < 2) return;
    // Swaps from both ends inwards; with an odd length the middle byte stays where it is.
    for (size_t i = 0, j = length - 1; i < j; ++i, --j) {
        const unsigned char swap = buffer[i];
        buffer[i] = buffer[j];
        buffer[j] = swap;
    }
}

extern "C" uint32_t CommUtil_XorData(const unsigned char* a, size_t aLen, const unsigned char* b, size_t bLen,
                                     unsigned char* out, size_t* outLen) {
    if (a == nullptr || b == nullptr || out == nullptr || outLen == nullptr) return UTIL_ARGUMENTBAD;
    // *outLen is the room in out on entry and the bytes written on return.
    if (aLen != bLen || *outLen < aLen) return UTIL_ARGUMENTBAD;
    for (size_t i = 0; i < aLen; ++i) out[i] = a[i] ^ b[i];
    *outLen = aLen;
    return UTIL_OK;
}

namespace {

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

// The needed length is stored only for a null out; a short buffer leaves it.
extern "C" uint32_t CommUtil_String2Hex(const char* text, unsigned char* out, size_t* outLen) {
    if (text == nullptr || outLen == nullptr) return UTIL_ARGUMENTBAD;
    const size_t length = std::strlen(text);
    if (length == 0 || length % 2 != 0) return UTIL_ARGUMENTBAD;
    const size_t needed = length / 2;
    if (out == nullptr) {
        *outLen = needed;
        return UTIL_OK;
    }
    if (*outLen < needed) return UTIL_BUFFER_TOO_SMALL;
    for (size_t i = 0; i < needed; ++i) {
        const int high = hexValue(text[2 * i]);
        const int low = hexValue(text[2 * i + 1]);
        // Digits are checked as they are converted, so on a bad one the bytes before it are
        // already in out while *outLen keeps its old value.
        if (high < 0 || low < 0) return UTIL_ARGUMENTBAD;
        out[i] = static_cast<unsigned char>((high << 4) | low);
    }
    *outLen = needed;
    return UTIL_OK;
}

extern "C" uint32_t CommUtil_Hex2String(const unsigned char* data, size_t length, char* out, size_t* outLen,
                                        unsigned char upper) {
    if (data == nullptr || length == 0 || outLen == nullptr) return UTIL_ARGUMENTBAD;
    // Keeps 2 * length + 1 from wrapping to a small size that would pass the room check.
    if (length > (SIZE_MAX - 1) / 2) return UTIL_ARGUMENTBAD;
    const size_t needed = 2 * length + 1;
    if (out == nullptr) {
        *outLen = needed;
        return UTIL_OK;
    }
    if (*outLen < needed) return UTIL_BUFFER_TOO_SMALL;
    // Only the value 1 selects capitals; any other gives lower case.
    const char* digits = upper == 1 ? "0123456789ABCDEF" : "0123456789abcdef";
    for (size_t i = 0; i < length; ++i) {
        out[2 * i] = digits[data[i] >> 4];
        out[2 * i + 1] = digits[data[i] & 0x0f];
    }
    // The NUL is part of the needed size: 3 bytes take 7 characters, and *outLen reports 7.
    out[2 * length] = '\0';
    *outLen = needed;
    return UTIL_OK;
}

extern "C" uint32_t CommUtil_TrimString(char* text) {
    if (text == nullptr || text[0] == '\0') return UTIL_ARGUMENTBAD;
    size_t kept = 0;
    for (size_t i = 0; text[i] != '\0'; ++i) {
        // Drops every space, inner ones too, but no other blank: " a b " becomes "ab". kept never
        // runs ahead of i, so the text can be packed in place.
        if (text[i] != ' ') text[kept++] = text[i];
    }
    text[kept] = '\0';
    return UTIL_OK;
}

// Does no work beyond the null check: both pointers must be set.
extern "C" uint32_t CommUtil_Inner_EntryStub(const void* first, const void* second) {
    return first != nullptr && second != nullptr ? UTIL_OK : UTIL_ARGUMENTBAD;
}

extern "C" uint32_t CommUtil_Inner_ExitStub(const void* first, const void* second) {
    return first != nullptr && second != nullptr ? UTIL_OK : UTIL_ARGUMENTBAD;
}
