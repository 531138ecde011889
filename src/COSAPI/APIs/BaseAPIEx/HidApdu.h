// One APDU through the HID report exchange, as the HID keys take their
// commands: the reply buffer made ready, the train exchanged, the status word
// mapped to a library code. The reply data stays in the reply set.
#pragma once

#include <cstdint>

#include "APIs/BaseAPIEx/BaseAPIEx_HIDKey.h"
#include "Protocols/ProtocalParam_HIDKey.h"
#include "Protocols/RecvParser_SKF.h"

// Set: CmdSet_UKey or CmdSet_UKeyEx, composed by the caller; Param: the
// report parameters of the exchange, fresh with their defaults for each
// command; Exchange: the HID key or the HID e-wallet exchange.
template <class Param = ProtocalParam_HIDKey, class Exchange, class Set>
uint32_t HidApdu_Send(Exchange* exchange, void* handle, const _cosDeviceContext* settings, const Set& request,
                      Set& reply, const CmdCryptParam* crypt = nullptr) {
    uint32_t rc = reply.resetInData();
    if (rc != OK) return rc;
    Param param;
    rc = exchange->sendCommand(handle, settings, crypt, nullptr, &param, &request, &reply);
    if (rc != OK) return rc;
    return RecvParser_SKF::receiveData2COSRet(reply.m_sw);
}
