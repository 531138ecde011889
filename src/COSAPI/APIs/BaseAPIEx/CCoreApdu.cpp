/*
 * Composes one command, readies the reply set, exchanges the two and maps the reply's status word
 * to a library code, returning at the first step that fails.
 */
#include "APIs/BaseAPIEx/CCoreApdu.h"

#include "Protocols/RecvParser_SKF.h"

uint32_t CCoreApdu(BaseAPIEx_CCore& exchange, void* handle, const _cosDeviceContext* settings, uint8_t ins,
                   uint8_t p1, uint8_t p2, const uint8_t* data, size_t length, CmdSet_UKeyEx* reply) {
    constexpr uint8_t kCla = 0x80;
    CmdSet_UKeyEx request;
    uint32_t rc = request.compose(kCla, ins, p1, p2, data, length);
    if (rc != OK) return rc;
    rc = reply->resetInData();
    if (rc != OK) return rc;
    // The CCore framing does not use the crypt parameter.
    ProtocalParam_CCore param;
    rc = exchange.sendCommand(handle, settings, exchange.m_activeCryptParam, nullptr, &param, &request, reply);
    if (rc != OK) return rc;
    // Reached only after a successful exchange, so m_sw is not judged otherwise.
    return RecvParser_SKF::receiveData2COSRet(reply->m_sw);
}
