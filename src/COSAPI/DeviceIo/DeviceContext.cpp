#include "DeviceIo/DeviceContext.h"

#include <climits>

// Off at start; only COSAPI_SetLibraryConfigure turns it on.
std::atomic<uint8_t> g_COSAPI_LibConfigure{0};

unsigned int DevCtx_TransferTimeoutMs(const _deviceContext* ctx) {
    if (ctx == nullptr || ctx->timeoutValid == 0 || ctx->timeout == 0) return kDevCtxDefaultTimeoutMs;
    return ctx->timeout > UINT_MAX ? UINT_MAX : static_cast<unsigned int>(ctx->timeout);
}
