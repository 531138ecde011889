/*
 * Turns a context's time-out into the limit of one transfer, or of the next read of a longer
 * answer; both take 0 as none given.
 */
#include "DeviceIo/DeviceContext.h"

#include <climits>

#include "DeviceIo/CommUtility/CommUtil.h"

// Off at start; only COSAPI_SetLibraryConfigure turns it on.
std::atomic<uint8_t> g_COSAPI_LibConfigure{0};

unsigned int DevCtx_TransferTimeoutMs(const _deviceContext* ctx, uint64_t defaultMs) {
    const uint64_t ms = ctx == nullptr || ctx->timeoutValid == 0 || ctx->timeout == 0 ? defaultMs : ctx->timeout;
    return ms > UINT_MAX ? UINT_MAX : static_cast<unsigned int>(ms);
}

bool DevCtx_TimeLeft(const _deviceContext& ctx, uint64_t startMs, _deviceContext* read) {
    *read = ctx;
    if (ctx.timeoutValid == 0 || ctx.timeout == 0) return true;
    const uint64_t spent = CommUtil_GetTickCount() - startMs;
    // Equality ends it too: a remainder of 0 would count as no time-out, and
    // DevCtx_TransferTimeoutMs would give the read the default.
    if (spent >= ctx.timeout) return false;
    read->timeout = ctx.timeout - spent;
    return true;
}
