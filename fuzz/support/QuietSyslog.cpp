// The fuzz targets run the library's and the service's real log code, which
// formats every record, but there is no system log to take the records: a
// process without one would write each to the console. These take the place
// of the C library's three calls, format the record as syslog would and drop
// it.
#include <syslog.h>

#include <cstdarg>
#include <cstdio>

extern "C" void openlog(const char*, int, int) {}

extern "C" void closelog() {}

extern "C" void syslog(int, const char* format, ...) {
    static char record[4096];
    va_list args;
    va_start(args, format);
    std::vsnprintf(record, sizeof(record), format, args);
    va_end(args);
}
