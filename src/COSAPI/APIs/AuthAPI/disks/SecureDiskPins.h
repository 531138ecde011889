// The PIN family of the secure disks, written once: each operation is one
// framed command (a command byte and data) through the disk's sector
// exchange, its answer's state and status bytes mapped by the Morvek
// table. What the disk kinds differ in is a row of DiskPinProfile: the
// channel key or plain blocks, whether the PIN kind goes as a leading data
// byte, and whether a PIN may be set anew (0x58).
//
//   0x53 verify        [kind,] PIN
//   0x54 change        [kind,] old PIN, FF, new PIN
//   0x58 set anew      new kind, new PIN (after 0x53 with the authorising PIN)
//   0x52 information   [kind]; data byte 0 = 0: initialised, byte 1 = tries left
//   0x51 verify state  (kind << 4) | 1
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "APIs/AuthAPI/AuthAPI.h"
#include "APIs/BaseAPIEx/BaseAPIEx_Dulk.h"
#include "APIs/BaseAPIEx/BaseAPIEx_SafeDisk.h"
#include "Protocols/CmdCryptParam.h"

struct DiskPinProfile {
    bool channelKey;  // blocks travel under the exchange's channel key
    bool kindByte;    // the PIN kind leads the data of 0x53, 0x54, 0x52
    bool setAnew;     // offers 0x58
};

template <class Exchange, class Record>
class AuthAPI_SecureDisk : public AuthAPI {
public:
    AuthAPI_SecureDisk(Exchange* exchange, DiskPinProfile profile);

    uint32_t verifyPIN(void* handle, const _cosDeviceContext* settings, uint8_t pinType, const uint8_t* pin,
                       size_t length) override;
    uint32_t changePIN(void* handle, const _cosDeviceContext* settings, uint8_t pinType, const uint8_t* oldPin,
                       size_t oldLength, const uint8_t* newPin, size_t newLength) override;
    // pinType and pin: the authorising PIN, verified first; option: the
    // kind of the new PIN (data2). NOT_SUPPORTED where the disk has no 0x58.
    uint32_t reloadPIN(void* handle, const _cosDeviceContext* settings, uint8_t pinType, const uint8_t* pin,
                       size_t pinLength, uint8_t newPinType, const uint8_t* newPin, size_t newLength) override;
    uint32_t getRetryCount(void* handle, const _cosDeviceContext* settings, uint8_t pinType, size_t* count) override;
    uint32_t getPINInitState(void* handle, const _cosDeviceContext* settings, uint8_t pinType,
                             uint8_t* state) override;
    uint32_t getPINVerifyState(void* handle, const _cosDeviceContext* settings, uint8_t pinType,
                               uint8_t* state) override;

private:
    // One command; the reply's data goes to reply when given.
    uint32_t run(void* handle, const _cosDeviceContext* settings, uint8_t cmd, const uint8_t* data, size_t length,
                 bool control, std::unique_ptr<uint8_t[]>* replyData = nullptr, size_t* replyLength = nullptr);
    uint32_t information(void* handle, const _cosDeviceContext* settings, uint8_t pinType,
                         std::unique_ptr<uint8_t[]>* data, size_t* length);

    Exchange* m_exchange;
    DiskPinProfile m_profile;
    std::unique_ptr<uint8_t> m_private;
};

extern template class AuthAPI_SecureDisk<BaseAPIEx_SafeDisk, ProtocalParam_SafeDisk>;
extern template class AuthAPI_SecureDisk<BaseAPIEx_Dulk, ProtocalParam_Dulk>;
