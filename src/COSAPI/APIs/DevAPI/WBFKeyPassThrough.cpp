/*
 * Routes a caller's raw bytes to the shared pass-through template, choosing the command set that
 * fits the wanted framing. The typed entry maps the API's type to a kind and forwards to the other
 * function, which checks the pointers.
 */
#include "APIs/DevAPI/WBFKeyPassThrough.h"

#include "APIs/BaseAPIEx/BaseAPIEx_WBFKey.h"
#include "APIs/DevAPI/ModulePassThrough.h"
#include "COSCommon.h"
#include "Protocols/CmdSet_BinStream.h"
#include "Protocols/CmdSet_SModuleBin.h"

uint32_t WBFKeyPassThrough(BaseAPIEx_WBFKey* baseAPI, void* handle, const _cosDeviceContext* settings,
                           WBFKeyPassThroughKind kind, const uint8_t* in, size_t inLength, uint8_t* out,
                           size_t* outLength) {
    // A null out is allowed because it asks for the reply length. The command is still sent for
    // that, so asking for the length and then fetching the reply runs it twice.
    if (baseAPI == nullptr || in == nullptr || outLength == nullptr) return ARGUMENTBAD;
    if (kind == WBFKeyPassThroughKind::ModuleFrame) {
        return ModulePassThrough<CmdSet_SModuleBin, ProtocalParam_WBFKey>(baseAPI, handle, settings, in, inLength,
                                                                          out, outLength);
    }
    return ModulePassThrough<CmdSet_BinStream, ProtocalParam_WBFKey>(baseAPI, handle, settings, in, inLength, out,
                                                                     outLength);
}

uint32_t WBFKeyPassThroughTyped(BaseAPIEx_WBFKey* baseAPI, void* handle, const _cosDeviceContext* settings,
                                _COSAPI_CMDSET_TYPE type, const uint8_t* in, size_t inLength, uint8_t* out,
                                size_t* outLength) {
    if (type == kCmdSetModule) {
        return WBFKeyPassThrough(baseAPI, handle, settings, WBFKeyPassThroughKind::ModuleFrame, in, inLength, out,
                                 outLength);
    }
    if (type == kCmdSetRaw) {
        return WBFKeyPassThrough(baseAPI, handle, settings, WBFKeyPassThroughKind::RawBody, in, inLength, out,
                                 outLength);
    }
    // The type is judged before the pointers, so an unknown type gives this result even with null
    // arguments.
    return NOT_SUPPORTED;
}
