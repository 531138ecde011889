#include "DeviceIo/DeviceContext.h"

// Off at start; only COSAPI_SetLibraryConfigure turns it on.
std::atomic<uint8_t> g_COSAPI_LibConfigure{0};
