#include <climits>
#include <cstring>

#include "APIs/SKFAPI/SKFAPI_KeyBase.h"
#include "APIs/SKFAPI/SkfFields.h"
#include "APIs/SKFAPI/SkfSecureMessaging.h"
#include "DeviceIo/CommUtility/CommCrypto.h"
#include "DeviceIo/CommUtility/OpenSslPtr.h"

namespace {

using commcrypto::SecretBuffer;
using skf::kChallengeBytes;
using skf::kCommandMacBytes;
using skf::kSm4IvBytes;
using skf::kSm4KeyBytes;

// The cipher routines take 32-bit lengths and the padded plaintext may grow
// by two blocks: longer data would be cut.
constexpr uint64_t kMaxPlainBytes = INT_MAX - 64;

using Sm4WithIv = uint32_t (*)(const unsigned char*, const unsigned char*, const unsigned char*, uint32_t,
                               unsigned char*, uint32_t*, int, int);

Sm4WithIv sm4WithIv(uint32_t algId) {
    switch (algId) {
        case skf::kAlgSm4Cbc:
            return CommUtil_sm4_cbc;
        case skf::kAlgSm4Cfb:
            return CommUtil_sm4_cfb;
        case skf::kAlgSm4Ofb:
            return CommUtil_sm4_ofb;
        default:
            return nullptr;
    }
}

}  // namespace

uint32_t SKFAPI_KeyBase::encryptCmd(void*, const _cosDeviceContext*, uint32_t algId, const uint8_t* key,
                                    uint64_t keyLen, const uint8_t* iv, uint64_t ivLen, const uint8_t* in,
                                    uint64_t inLen, uint8_t* out, uint64_t* outLen, bool noPadding) {
    if (outLen == nullptr || (in == nullptr && inLen != 0) || inLen > kMaxPlainBytes) return ARGUMENTBAD;

    uint64_t size = inLen;
    if (!noPadding) {
        uint64_t block = 0;
        const uint32_t rc = getAlgBlockLen(algId, &block);
        if (rc != OK) return rc;
        size = ((inLen + 2) / block + 1) * block;
    }
    if (out == nullptr) {
        *outLen = size;
        return OK;
    }
    if (*outLen < size) {
        *outLen = size;
        return BUFFER_TOO_SMALL;
    }

    const Sm4WithIv withIv = sm4WithIv(algId);
    if (algId != skf::kAlgSm4Ecb && withIv == nullptr) return NOT_SUPPORTED;
    // The key and the IV are read whole: shorter ones would be read past.
    if (key != nullptr && keyLen < kSm4KeyBytes) return ARGUMENTBAD;
    if (withIv != nullptr && iv != nullptr && ivLen < kSm4IvBytes) return ARGUMENTBAD;

    SecretBuffer plain;
    if (!plain.allocate(size)) return HOST_MEMORY;
    if (noPadding) {
        if (inLen != 0) std::memcpy(plain.data, in, inLen);
    } else {
        // Length prefix (little-endian, modulo 65,536), the data, 80, zeros.
        plain.data[0] = static_cast<uint8_t>(inLen);
        plain.data[1] = static_cast<uint8_t>(inLen >> 8);
        if (inLen != 0) std::memcpy(plain.data + 2, in, inLen);
        plain.data[2 + inLen] = 0x80;
    }

    uint32_t written = static_cast<uint32_t>(size);
    const uint32_t rc = withIv != nullptr
                            ? withIv(key, iv, plain.data, static_cast<uint32_t>(size), out, &written, 0, 1)
                            : CommUtil_sm4_ecb(key, plain.data, static_cast<uint32_t>(size), out, &written, 0, 1);
    if (rc != UTIL_OK) return COSCommon_CommUtilRetConvert(rc);
    *outLen = written;
    return OK;
}

uint32_t SKFAPI_KeyBase::doCmdMAC(void* handle, const _cosDeviceContext* settings, uint32_t algId, const uint8_t* key,
                                  uint64_t keyLen, const uint8_t* apdu, uint64_t apduLen, uint8_t* mac,
                                  uint64_t* macLen) {
    uint32_t rc = checkObjects();
    if (rc != OK) return rc;
    uint64_t block = 0;
    rc = getAlgBlockLen(algId, &block);
    if (rc != OK) return rc;
    if (macLen == nullptr) return ARGUMENTBAD;
    if (mac == nullptr) {
        *macLen = kCommandMacBytes;
        return OK;
    }
    if (*macLen < kCommandMacBytes) {
        *macLen = kCommandMacBytes;
        return BUFFER_TOO_SMALL;
    }
    // The APDU's header and data are read as its Lc says, and the key whole:
    // refuse what would be read past, and an Lc that the MAC bytes would carry
    // beyond its 16 bits, before the challenge is fetched.
    if (apdu == nullptr || apduLen < skf::kApduHeadBytes || apduLen > kMaxPlainBytes) return ARGUMENTBAD;
    const uint64_t lc = skf::readBE16(apdu + 5);
    if (lc > apduLen - skf::kApduHeadBytes || lc + kCommandMacBytes > skf::kMaxLc) return ARGUMENTBAD;
    if (key == nullptr || keyLen < kSm4KeyBytes) return ARGUMENTBAD;

    uint8_t challenge[kChallengeBytes];
    rc = genRandom(handle, settings, challenge, kChallengeBytes);
    if (rc != OK) return rc;
    if ((algId & skf::kAlgSm4Bit) == 0) return NOT_SUPPORTED;

    // The chaining value: the challenge, then zeros to the block length.
    SecretBuffer iv;
    SecretBuffer input;
    const uint64_t inputLen = (apduLen / block + 1) * block;
    SecretBuffer cipher;
    if (!iv.allocate(block) || !input.allocate(inputLen) || !cipher.allocate(inputLen + block)) return HOST_MEMORY;
    std::memcpy(iv.data, challenge, kChallengeBytes);

    // The header as the key sees it once the MAC is appended: CLA with the
    // secure-messaging bit, Lc grown by the four MAC bytes; then the data and
    // the padding 80 00...
    std::memcpy(input.data, apdu, skf::kApduHeadBytes);
    input.data[0] |= 0x04;
    input.data[5] = static_cast<uint8_t>((lc + kCommandMacBytes) >> 8);
    input.data[6] = static_cast<uint8_t>(lc + kCommandMacBytes);
    if (lc != 0) std::memcpy(input.data + skf::kApduHeadBytes, apdu + skf::kApduHeadBytes, lc);
    input.data[skf::kApduHeadBytes + lc] = 0x80;

    uint32_t written = static_cast<uint32_t>(inputLen + block);
    rc = CommUtil_sm4_cbc(key, iv.data, input.data, static_cast<uint32_t>(inputLen), cipher.data, &written, 0, 1);
    if (rc != UTIL_OK) return COSCommon_CommUtilRetConvert(rc);
    std::memcpy(mac, cipher.data + inputLen - block, kCommandMacBytes);
    *macLen = kCommandMacBytes;
    return OK;
}
