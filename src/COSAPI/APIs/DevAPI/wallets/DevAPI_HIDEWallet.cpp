#include "APIs/DevAPI/wallets/DevAPI_HIDEWallet.h"

#include <array>
#include <cstring>

#include "APIs/BaseAPIEx/HidApdu.h"
#include "APIs/DevAPI/wallets/EWalletSettings.h"
#include "DeviceIo/CommUtility/CommCrypto.h"
#include "DeviceIo/DeviceIo.h"
#include "Protocols/CmdSet_UKey.h"

namespace {

// A reply field of the set-up, kept for the next step.
struct WalletBlock {
    std::array<uint8_t, DevAPI_HIDEWallet::kMaxWalletBlockBytes> bytes{};
    size_t length = 0;
};

// A wiped block: it holds the session key.
struct KeyBlock {
    std::array<uint8_t, DevAPI_HIDEWallet::kMaxWalletBlockBytes> bytes{};
    ~KeyBlock() { explicit_bzero(bytes.data(), bytes.size()); }
};

// The reply data of a set-up APDU, at most 256 bytes.
uint32_t takeBlock(const CmdSet_UKey& reply, WalletBlock* block) {
    if (reply.m_inDataLen > block->bytes.size()) return RECEIVE_DATA_INVALID;
    block->length = static_cast<size_t>(reply.m_inDataLen);
    if (block->length > 0) std::memcpy(block->bytes.data(), reply.m_inData, block->length);
    return OK;
}

}  // namespace

uint32_t DevAPI_HIDEWallet::plainApdu(void* handle, const _cosDeviceContext* settings, CmdSet_UKey& request,
                                      CmdSet_UKey& reply) {
    return HidApdu_Send<ProtocalParam_HIDEWallet>(m_baseAPI, handle, settings, request, reply);
}

uint32_t DevAPI_HIDEWallet::sendCommand(void* handle, const _cosDeviceContext* settings, const uint8_t* in,
                                        size_t inLength, uint8_t* out, size_t* outLength) {
    ProtocalParam_HIDEWallet param;
    const CmdCryptParam* crypt = m_baseAPI != nullptr ? m_baseAPI->m_activeCryptParam : nullptr;
    return passThrough(handle, settings, param, in, inLength, out, outLength, crypt);
}

uint32_t DevAPI_HIDEWallet::setCommCryptKey(void* handle, const _cosDeviceContext* settings, const uint8_t* key,
                                            size_t length) {
    if (m_baseAPI == nullptr) return BASEAPI_INVALID;
    if (!m_private) return API_PRIVATE_INVALID;
    if (key == nullptr || length == 0) return closeChannel(handle, settings);
    return openChannel(handle, settings, key, length);
}

uint32_t DevAPI_HIDEWallet::closeChannel(void* handle, const _cosDeviceContext* settings) {
    CmdSet_UKey request;
    CmdSet_UKey reply;
    uint32_t rc = request.compose(kCla, kInsCloseSession, 0x00, 0x00, uint64_t{0});
    if (rc != OK) return rc;
    rc = plainApdu(handle, settings, request, reply);
    if (rc == OK) forgetSessionKey();
    return rc;
}

void DevAPI_HIDEWallet::forgetSessionKey() {
    m_baseAPI->m_activeCryptParam = nullptr;
    // A key no longer in force is not kept.
    m_baseAPI->m_cryptParam.clear();
}

uint32_t DevAPI_HIDEWallet::openChannel(void* handle, const _cosDeviceContext* settings, const uint8_t* key,
                                        size_t length) {
    if (length > kMaxKeyBytes) return ARGUMENTBAD;

    // The wallet's modulus M and the root's signature S over it.
    WalletBlock modulus;
    WalletBlock signature;
    for (const auto& [ins, block] : {std::pair{kInsGetWalletKey, &modulus}, std::pair{kInsGetWalletCert, &signature}}) {
        CmdSet_UKey request;
        CmdSet_UKey reply;
        uint32_t rc = request.compose(kCla, ins, 0x00, 0x00, uint64_t{0});
        if (rc == OK) rc = plainApdu(handle, settings, request, reply);
        if (rc == OK) rc = takeBlock(reply, block);
        if (rc != OK) return rc;
    }
    const EWalletSettings::RootModulus root = EWalletSettings::rootModulus();
    uint32_t rc = CommUtil_rsa_public_verify(root.data(), static_cast<uint32_t>(root.size()), modulus.bytes.data(),
                                             static_cast<uint32_t>(modulus.length), signature.bytes.data(),
                                             static_cast<uint32_t>(signature.length));
    if (rc != 0) return COSCommon_CommUtilRetConvert(rc);
    // The key block is cut to the modulus length on the wire: a key that does
    // not fit after the two leading bytes would reach the wallet cut while
    // the host keeps it whole.
    const size_t m = modulus.length;
    if (m < 2 || length > m - 2) return ARGUMENTBAD;

    CmdCryptParam& crypt = m_baseAPI->m_cryptParam;
    if (!crypt.allocateBuffers()) return HOST_MEMORY;
    crypt.m_cipherWord = kSessionModeWord;
    crypt.m_modeWord = kSessionModeWord;
    const uint8_t zeroIv[kSessionIvBytes] = {};
    crypt.setIv(zeroIv, sizeof zeroIv);

    KeyBlock block;
    block.bytes.fill(kKeyBlockFill);
    block.bytes[0] = 0x00;
    block.bytes[1] = static_cast<uint8_t>(length);
    std::memcpy(block.bytes.data() + 2, key, length);
    std::array<uint8_t, kMaxWalletBlockBytes> sealed{};
    uint32_t sealedLen = static_cast<uint32_t>(sealed.size());
    rc = CommUtil_rsa_public_encrypt(modulus.bytes.data(), static_cast<uint32_t>(m), block.bytes.data(),
                                     static_cast<uint32_t>(m), sealed.data(), &sealedLen);
    if (rc != 0) return COSCommon_CommUtilRetConvert(rc);

    CmdSet_UKey request;
    CmdSet_UKey reply;
    rc = request.compose(kCla, kInsSetSessionKey, 0x00, 0x00, sealed.data(), sealedLen);
    if (rc == OK) rc = plainApdu(handle, settings, request, reply);
    if (rc != OK) return rc;
    if (reply.m_inDataLen < 1) return RECEIVE_DATA_INVALID;
    crypt.m_channel = static_cast<uint8_t>(reply.m_inData[0] - kChannelOffset);
    crypt.m_cipherWord = kSessionModeWord;
    crypt.m_modeWord = kSessionModeWord;
    if (!crypt.setKey(key, length)) return HOST_MEMORY;
    m_baseAPI->m_activeCryptParam = &crypt;
    return OK;
}

uint32_t DevAPI_HIDEWallet::uninitdevice(void* handle, const _cosDeviceContext* settings) {
    if (secureChannelOpen()) {
        // The close may fail (the wallet gone, a refusal); the connection is
        // closed all the same and the session ends with it.
        closeChannel(handle, settings);
        forgetSessionKey();
    }
    return DevAPI::uninitdevice(handle, settings);
}
