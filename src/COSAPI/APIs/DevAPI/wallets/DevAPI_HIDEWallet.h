// Device management of the HID e-wallets (COS types 0 and 1): the raw command
// channel, and the secure channel. To open it the wallet hands out its RSA
// modulus and a signature over it under the library's root key; the host
// checks the signature, sends the session key under the wallet's key, and
// from then on every raw command goes encrypted (AES-256-CBC under the
// session key and the exchange's IV, which the opening sets to 16 zero
// bytes) on the channel the wallet named. An open channel is closed before
// the connection ends.
#pragma once

#include <cstddef>
#include <cstdint>

#include "APIs/BaseAPIEx/BaseAPIEx_HIDEWallet.h"
#include "APIs/DevAPI/passthrough/DevAPI_PassThroughDevice.h"

class CmdSet_UKey;

class DevAPI_HIDEWallet : public DevAPI_PassThroughDevice<BaseAPIEx_HIDEWallet> {
public:
    static constexpr uint8_t kCla = 0x80;
    static constexpr uint8_t kInsGetWalletKey = 0x4A;
    static constexpr uint8_t kInsGetWalletCert = 0x4E;
    static constexpr uint8_t kInsSetSessionKey = 0x7A;
    static constexpr uint8_t kInsCloseSession = 0x7B;
    // The key buffer of the crypt parameters.
    static constexpr size_t kMaxKeyBytes = 128;
    // The wallet's modulus and signature, and the key block.
    static constexpr size_t kMaxWalletBlockBytes = 256;
    static constexpr uint8_t kKeyBlockFill = 0xBB;
    // The wallet names its channel as the channel byte plus this.
    static constexpr uint8_t kChannelOffset = 0x40;
    static constexpr uint32_t kSessionModeWord = 2;
    static constexpr size_t kSessionIvBytes = 16;

    explicit DevAPI_HIDEWallet(BaseAPIEx_HIDEWallet* baseAPI)
        : DevAPI_PassThroughDevice(baseAPI, true, PassThroughInfo::NotSupported) {}

    // Closes an open secure channel, then disconnects, whatever the close
    // gave: the connection never outlives the object's tear-down.
    uint32_t uninitdevice(void* handle, const _cosDeviceContext* settings) override;
    // A key opens or renews the secure channel; a null key or length 0
    // closes it.
    uint32_t setCommCryptKey(void* handle, const _cosDeviceContext* settings, const uint8_t* key,
                             size_t length) override;
    // Encrypted exactly while the secure channel is open.
    uint32_t sendCommand(void* handle, const _cosDeviceContext* settings, const uint8_t* in, size_t inLength,
                         uint8_t* out, size_t* outLength) override;

    bool secureChannelOpen() const { return m_baseAPI != nullptr && m_baseAPI->m_activeCryptParam != nullptr; }

private:
    // One plain APDU (CLA 80, P1 P2 00) and its mapped status word.
    uint32_t plainApdu(void* handle, const _cosDeviceContext* settings, CmdSet_UKey& request, CmdSet_UKey& reply);
    uint32_t openChannel(void* handle, const _cosDeviceContext* settings, const uint8_t* key, size_t length);
    uint32_t closeChannel(void* handle, const _cosDeviceContext* settings);
    // Back to the plain channel, with the session key wiped from the exchange.
    void forgetSessionKey();
};
