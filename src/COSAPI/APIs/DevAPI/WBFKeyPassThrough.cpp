#include "APIs/DevAPI/WBFKeyPassThrough.h"

#include <cstring>

#include "APIs/BaseAPIEx/BaseAPIEx_WBFKey.h"
#include "COSCommon.h"
#include "Protocols/CmdSet_BinStream.h"
#include "Protocols/CmdSet_SModuleBin.h"

namespace {

template <class Set>
uint32_t exchange(BaseAPIEx_WBFKey* baseAPI, void* handle, const _cosDeviceContext* settings, const uint8_t* in,
                  size_t inLength, uint8_t* out, size_t* outLength) {
    Set request;
    Set reply;
    uint32_t rc = request.compose(in, inLength);
    if (rc != OK) return rc;
    rc = reply.resetInData();
    if (rc != OK) return rc;
    ProtocalParam_WBFKey param;
    rc = baseAPI->sendCommand(handle, settings, nullptr, nullptr, &param, &request, &reply);
    if (rc != OK) return rc;
    if (out == nullptr) {
        *outLength = reply.m_inDataLen;
        return OK;
    }
    if (*outLength < reply.m_inDataLen) return BUFFER_TOO_SMALL;
    std::memcpy(out, reply.m_inData, reply.m_inDataLen);
    *outLength = reply.m_inDataLen;
    return OK;
}

}  // namespace

uint32_t WBFKeyPassThrough(BaseAPIEx_WBFKey* baseAPI, void* handle, const _cosDeviceContext* settings,
                           WBFKeyPassThroughKind kind, const uint8_t* in, size_t inLength, uint8_t* out,
                           size_t* outLength) {
    if (baseAPI == nullptr || in == nullptr || outLength == nullptr) return ARGUMENTBAD;
    if (kind == WBFKeyPassThroughKind::ModuleFrame) {
        return exchange<CmdSet_SModuleBin>(baseAPI, handle, settings, in, inLength, out, outLength);
    }
    return exchange<CmdSet_BinStream>(baseAPI, handle, settings, in, inLength, out, outLength);
}
