// Common utilities reached by every layer: system-log lines and hex dumps,
// named recursive locks, worker threads, time, and byte and hex helpers.
// Every function that can fail returns a CommUtilRet code.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>

#include "DeviceIo/CommUtility/CommUtilRet.h"

// Log idents of the two sides.
#define COMMUTIL_IDENT_LIBRARY "COSAPI"
#define COMMUTIL_IDENT_SERVICE "zqbio"

extern "C" {

// One system-log record "file:line:function: message". Levels 0..5 map to
// critical, error, warning, info, debug, debug; higher levels to debug.
uint32_t CommUtil_RecLog(const char* ident, unsigned int level, const char* file, const char* function,
                         unsigned int line, const char* format, ...) __attribute__((format(printf, 6, 7)));
// One system-log record holding a titled hex dump of data.
uint32_t CommUtil_RecData(const char* ident, unsigned int level, const char* file, const char* function,
                          unsigned int line, const char* title, const unsigned char* data, size_t length);

uint32_t CommUtil_Mutex_Init(const char* name, void** handle);
uint32_t CommUtil_Mutex_Destroy(void* handle);
uint32_t CommUtil_Mutex_Lock(void* handle);
uint32_t CommUtil_Mutex_Unlock(void* handle);

typedef int (*CommUtil_ThreadFunc)(void* argument);
uint32_t CommUtil_Thread_Create(CommUtil_ThreadFunc function, void* argument, void** handle);
uint32_t CommUtil_Thread_Join(void* handle);
// As Join: waits for the body to return; the thread is never cancelled.
uint32_t CommUtil_Thread_Terminate(void* handle);

uint32_t CommUtil_Sleep(uint32_t ms);
// Wall-clock time of day in milliseconds since the epoch.
uint64_t CommUtil_GetTickCount(void);
pid_t CommUtil_GetPID(void);
pid_t CommUtil_GetTID(void);

int CommUtil_IsLittleEndian(void);
void CommUtil_ReverseData(unsigned char* buffer, size_t length);
uint32_t CommUtil_XorData(const unsigned char* a, size_t aLen, const unsigned char* b, size_t bLen,
                          unsigned char* out, size_t* outLen);
uint32_t CommUtil_String2Hex(const char* text, unsigned char* out, size_t* outLen);
uint32_t CommUtil_Hex2String(const unsigned char* data, size_t length, char* out, size_t* outLen,
                             unsigned char upper);
uint32_t CommUtil_TrimString(char* text);

uint32_t CommUtil_Inner_EntryStub(const void* first, const void* second);
uint32_t CommUtil_Inner_ExitStub(const void* first, const void* second);

}  // extern "C"

// Logging shorthands for the library and the service: always a literal
// format, so outside text can only ever be an argument.
#define COSAPI_LOG(level, ...) \
    CommUtil_RecLog(COMMUTIL_IDENT_LIBRARY, (level), __FILE__, __func__, __LINE__, __VA_ARGS__)
#define COSAPI_LOG_DATA(level, title, data, length) \
    CommUtil_RecData(COMMUTIL_IDENT_LIBRARY, (level), __FILE__, __func__, __LINE__, (title), (data), (length))
