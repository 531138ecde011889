/*
 * Derives what protected commands need on the host: P2 from an algorithm id, a 16-byte key from a
 * PIN, and a MAC placed behind a command's data. pinKey builds on pinBlock, and the PIN block,
 * digest and serialised command live in buffers wiped on every return path.
 */
#include "APIs/SKFAPI/SkfSecureMessaging.h"

#include <cstring>

#include "DeviceIo/CommUtility/CommCrypto.h"
#include "DeviceIo/CommUtility/OpenSslPtr.h"
#include "Protocols/ApduCommand.h"

namespace skf {

namespace {

constexpr uint32_t kSha1Bytes = 20;

}  // namespace

bool devAuthP2(uint32_t algId, uint8_t* p2) {
    // The first family bit found decides: 0x401 gives 0, while an id with both 0x100 and 0x400
    // gives 2.
    if ((algId & kAlgSm1Bit) != 0) {
        *p2 = 2;
    } else if ((algId & kAlgSm4Bit) != 0) {
        *p2 = 0;
    } else if ((algId & kAlgSsf33Bit) != 0) {
        *p2 = 1;
    } else {
        return false;
    }
    return true;
}

uint32_t pinBlock(const uint8_t* pin, uint64_t pinLen, Secret<kPinBlockBytes>* block) {
    if (pin == nullptr || pinLen > kPinBlockBytes) return ARGUMENTBAD;
    // Only pinLen bytes are written, so the zero padding relies on the block being freshly
    // constructed.
    if (pinLen != 0) std::memcpy(block->data(), pin, pinLen);
    return OK;
}

uint32_t pinKey(const uint8_t* pin, uint64_t pinLen, Secret<kSm4KeyBytes>* key) {
    Secret<kPinBlockBytes> block;
    uint32_t rc = pinBlock(pin, pinLen, &block);
    if (rc != OK) return rc;
    Secret<kSha1Bytes> digest;
    uint32_t digestLen = kSha1Bytes;
    // The whole padded block is hashed, not just the PIN's own bytes; the last 4 of the 20 digest
    // bytes are then dropped.
    rc = CommUtil_sha1(block.data(), kPinBlockBytes, digest.data(), &digestLen);
    if (rc != UTIL_OK) return COSCommon_CommUtilRetConvert(rc);
    std::memcpy(key->data(), digest.data(), kSm4KeyBytes);
    return OK;
}

uint32_t appendCommandMac(SKFAPI& api, void* handle, const _cosDeviceContext* settings, uint8_t ins, uint8_t p2,
                          uint32_t algId, const uint8_t* key, uint64_t keyLen, uint8_t* data, uint64_t bodyLen) {
    // The command without its MAC, in the extended form the key checks.
    ApduCommand command;
    uint32_t rc = command.compose(kClaSecure, ins, 0, p2, data, bodyLen);
    if (rc != OK) return rc;
    uint64_t apduLen = 0;
    // The call without a buffer yields the length to allocate; the second one writes the bytes.
    rc = command.serializeAs(kApduLayoutExtended, nullptr, &apduLen);
    if (rc != OK) return rc;
    commcrypto::SecretBuffer apdu;
    if (!apdu.allocate(apduLen)) return HOST_MEMORY;
    rc = command.serializeAs(kApduLayoutExtended, apdu.data, &apduLen);
    if (rc != OK) return rc;
    uint64_t macLen = kCommandMacBytes;
    return api.doCmdMAC(handle, settings, algId, key, keyLen, apdu.data, apduLen, data + bodyLen, &macLen);
}

}  // namespace skf
