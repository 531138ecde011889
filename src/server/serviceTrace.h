// Log lines of the service: every line goes to the system log under the
// service's ident, and every operation brackets itself with an entry and an
// exit line carrying its return code.
#pragma once

#include <cstdint>

#include "DeviceIo/CommUtility/CommUtil.h"

// The format is always a literal, so outside text can only be an argument.
#define SERVICE_LOG(level, ...) \
    CommUtil_RecLog(COMMUTIL_IDENT_SERVICE, (level), __FILE__, __func__, __LINE__, __VA_ARGS__)

// Level of the entry and exit lines.
constexpr unsigned int kServiceTraceLevel = 4;

// Logs "enter function %s" when made and "leave function %s, return code 0x%x"
// when the scope ends; `ret` records the code the operation returns.
class serviceTrace {
public:
    serviceTrace(const char* file, const char* function, unsigned int line);
    ~serviceTrace();
    serviceTrace(const serviceTrace&) = delete;
    serviceTrace& operator=(const serviceTrace&) = delete;

    uint32_t ret(uint32_t code) {
        m_code = code;
        return code;
    }

private:
    const char* m_file;
    const char* m_function;
    unsigned int m_line;
    uint32_t m_code = 0;
};

#define SERVICE_TRACE(name) serviceTrace name(__FILE__, __func__, __LINE__)
