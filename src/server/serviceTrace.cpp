/*
 * Logs entry in the constructor and exit in the destructor, so early returns are covered too; the
 * exit code stays 0 unless ret() was called.
 */
#include "serviceTrace.h"

serviceTrace::serviceTrace(const char* file, const char* function, unsigned int line)
    : m_file(file), m_function(function), m_line(line) {
    CommUtil_RecLog(COMMUTIL_IDENT_SERVICE, kServiceTraceLevel, m_file, m_function, m_line,
                    "enter function %s", m_function);
}

serviceTrace::~serviceTrace() {
    CommUtil_RecLog(COMMUTIL_IDENT_SERVICE, kServiceTraceLevel, m_file, m_function, m_line,
                    "leave function %s, return code 0x%x", m_function, m_code);
}
