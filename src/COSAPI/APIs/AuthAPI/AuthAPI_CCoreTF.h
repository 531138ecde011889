// The PIN family of the CCore TF card (COS types 39 and 43). The card has a
// single PIN: the PIN type is ignored. Each operation is one extended case-3
// APDU of class 0x80 (no Le; Lc 0 for the commands without data) whose
// status word RecvParser_SKF maps:
//
//   verifyPIN        80 20 00 00  PIN
//   getRetryCount    80 20 00 00  -            reply: 1 byte, tries left
//   initPIN          80 8A 00 00  0A, len, PIN
//   changePIN        80 8A 01 00  old len, old PIN, 0A, new len, new PIN
//   getPINInitState  80 8C 00 00  -            reply: 1 byte, the card's state
//   clearPINState    80 8E 00 00  -
//
// A PIN must be 1 to 32 bytes; anything else is refused with
// API_PRIVATE_INVALID before anything is sent.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "APIs/AuthAPI/AuthAPI.h"
#include "APIs/BaseAPIEx/BaseAPIEx_CCore.h"

class AuthAPI_CCoreTF : public AuthAPI {
public:
    explicit AuthAPI_CCoreTF(BaseAPIEx_CCore* baseAPI);
    ~AuthAPI_CCoreTF() override;

    uint32_t initPIN(void* handle, const _cosDeviceContext* settings, uint8_t pinType, const uint8_t* pin,
                     size_t length) override;
    uint32_t verifyPIN(void* handle, const _cosDeviceContext* settings, uint8_t pinType, const uint8_t* pin,
                       size_t length) override;
    uint32_t changePIN(void* handle, const _cosDeviceContext* settings, uint8_t pinType, const uint8_t* oldPin,
                       size_t oldLength, const uint8_t* newPin, size_t newLength) override;
    uint32_t getRetryCount(void* handle, const _cosDeviceContext* settings, uint8_t pinType, size_t* count) override;
    uint32_t getPINInitState(void* handle, const _cosDeviceContext* settings, uint8_t pinType,
                             uint8_t* state) override;
    uint32_t clearPINState(void* handle, const _cosDeviceContext* settings, uint8_t pinType) override;

private:
    // The exchange, then the private block.
    uint32_t checkObjects() const;
    // One APDU; with oneByte, the reply must be exactly one data byte, which
    // goes there.
    uint32_t run(void* handle, const _cosDeviceContext* settings, uint8_t ins, uint8_t p1, const uint8_t* data,
                 size_t length, uint8_t* oneByte = nullptr);

    BaseAPIEx_CCore* m_baseAPI;  // not owned
    std::unique_ptr<uint8_t> m_private;
};
