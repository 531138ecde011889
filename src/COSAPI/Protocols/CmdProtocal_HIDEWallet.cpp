/*
 * Carries APDUs and raw bytes either as they are or, when crypt parameters are given, inside one
 * AES-256-CBC block. The plain text of that block is a 2-byte length, high byte first, the
 * command, and pad bytes that each hold the pad count. Wrapping serializes into a wiped buffer and
 * calls encryptData; unwrapping calls decryptData, which checks length and pad, and then delivers
 * the result just as an unencrypted answer would be. The little-endian APDU set bypasses
 * encryption both ways.
 */
#include "Protocols/CmdProtocal_HIDEWallet.h"

#include <cstring>
#include <memory>
#include <new>

#include "DeviceIo/CommUtility/CommCrypto.h"
#include "DeviceIo/CommUtility/OpenSslPtr.h"
#include "Protocols/CmdSet_BinStream.h"
#include "Protocols/CmdSet_UKey.h"
#include "Protocols/CmdSet_UKeyEx.h"
#include "Protocols/CmdSet_UKeyEx_LittleEndian.h"
#include "Protocols/StatusWordReply.h"

namespace {

constexpr const char* kKinds[CmdProtocal_HIDEWallet::KindCount] = {
    "CMDSET_UKEY",
    "CMDSET_UKEYEX",
    "CMDSET_UKEYEX_LITTLEENDIAN",
    "CMDSET_BINSTREAM",
};

// Reads through crypt, so callers test it for null first. A missing key or IV is an error to them
// and never a fall back to plain text.
bool keysPresent(const CmdCryptParam* crypt) { return crypt->m_key != nullptr && crypt->m_iv != nullptr; }

// The command laid out by serialize, as it is or, with crypt, as its
// encrypted block. Buffer convention on out.
template <class Serialize>
uint32_t wrapMaybeSealed(const CmdCryptParam* crypt, const Serialize& serialize, uint8_t* out, uint64_t* outLen) {
    // Without crypt parameters the serializer gets the caller's buffer directly, and size queries
    // are its own affair.
    if (crypt == nullptr) return serialize(out, outLen);
    if (!keysPresent(crypt)) return ARGUMENTBAD;
    uint64_t plainLen = 0;
    uint32_t rc = serialize(nullptr, &plainLen);
    if (rc != OK) return rc;
    // An empty command cannot be sealed: encryptData refuses length 0, and refusing it here makes
    // a size query fail in the same way.
    if (plainLen == 0) return ARGUMENTBAD;
    if (plainLen > CmdProtocal_HIDEWallet::kMaxPlainBytes) return DATA_LEN_ERROR;
    // A size query is answered from the length alone, without laying out or encrypting the
    // command.
    if (out == nullptr) {
        *outLen = CmdProtocal_HIDEWallet::blockSize(plainLen);
        return OK;
    }
    commcrypto::WipedBytes plain = commcrypto::NewWipedBytes(plainLen);
    if (plain.get() == nullptr) return HOST_MEMORY;
    // plainLen goes in as the capacity of the buffer, which was sized from the first call.
    rc = serialize(plain.get(), &plainLen);
    if (rc != OK) return rc;
    return CmdProtocal_HIDEWallet::encryptData(crypt->m_key, crypt->m_iv, plain.get(), plainLen, out, outLen);
}

}  // namespace

CmdProtocal_HIDEWallet::~CmdProtocal_HIDEWallet() = default;

std::span<const char* const> CmdProtocal_HIDEWallet::acceptedKinds() const { return kKinds; }

uint32_t CmdProtocal_HIDEWallet::encryptData(const uint8_t* key, const uint8_t* iv, const uint8_t* in, uint64_t len,
                                             uint8_t* out, uint64_t* outLen) {
    if (outLen == nullptr || len == 0 || in == nullptr || key == nullptr || iv == nullptr) return ARGUMENTBAD;
    if (len > kMaxPlainBytes) return DATA_LEN_ERROR;
    const uint64_t size = blockSize(len);
    // Both cases report the size needed, but only a null out counts as success; a short buffer
    // gets BUFFER_TOO_SMALL and is left untouched.
    if (out == nullptr || *outLen < size) {
        *outLen = size;
        return out == nullptr ? OK : BUFFER_TOO_SMALL;
    }
    commcrypto::WipedBytes block = commcrypto::NewWipedBytes(size);
    if (block.get() == nullptr) return HOST_MEMORY;
    // The length goes in front so that the receiver can tell data from padding: 5 bytes of data
    // start the block with 00 05.
    block.get()[0] = static_cast<uint8_t>(len >> 8);
    block.get()[1] = static_cast<uint8_t>(len);
    std::memcpy(block.get() + 2, in, len);
    // What the prefix and data leave over: 5 bytes in a 16-byte block leave 9, so nine bytes of 09
    // follow.
    const uint64_t pad = size - 2 - len;
    std::memset(block.get() + 2 + len, static_cast<int>(pad), pad);
    uint32_t produced = static_cast<uint32_t>(size);
    // Encrypts from the separate buffer, so the plain block never stands in out. The last argument
    // is 1 here and 0 in decryptData.
    const uint32_t rc = CommUtil_aes256_cbc(key, iv, block.get(), static_cast<uint32_t>(size), out, &produced, 0, 1);
    if (rc != 0) return COSCommon_CommUtilRetConvert(rc);
    *outLen = produced;
    return OK;
}

uint32_t CmdProtocal_HIDEWallet::decryptData(const uint8_t* key, const uint8_t* iv, const uint8_t* in, uint64_t len,
                                             uint8_t* out, uint64_t* outLen) {
    if (len == 0 || outLen == nullptr || in == nullptr || key == nullptr || iv == nullptr) return ARGUMENTBAD;
    if (len > kCmdFrameBufferSize) return RECEIVE_DATA_INVALID;
    // Asks for room for the whole encrypted length, although the result is shorter by at least the
    // 2-byte prefix. The exact length is not known until the block has been decrypted.
    if (out == nullptr || *outLen < len) {
        *outLen = len;
        return out == nullptr ? OK : BUFFER_TOO_SMALL;
    }
    commcrypto::WipedBytes block = commcrypto::NewWipedBytes(len);
    if (block.get() == nullptr) return HOST_MEMORY;
    uint32_t produced = static_cast<uint32_t>(len);
    const uint32_t rc = CommUtil_aes256_cbc(key, iv, in, static_cast<uint32_t>(len), block.get(), &produced, 0, 0);
    if (rc != 0) return COSCommon_CommUtilRetConvert(rc);
    const uint8_t* plain = block.get();
    // Without two bytes there is no length to read, and the subtraction for the pad below would
    // wrap.
    if (produced < 2) return RECEIVE_DATA_INVALID;
    const uint64_t inner = static_cast<uint64_t>(plain[0] << 8 | plain[1]);
    // The length comes from the decrypted data and must fit in it: of 16 bytes at most 14 can be
    // data, so 15 is refused before anything is copied.
    if (inner + 2 > produced) return RECEIVE_DATA_INVALID;
    const uint64_t pad = produced - 2 - inner;
    for (uint64_t i = 2 + inner; i < produced; ++i) {
        // With 16 bytes and a length of 5, bytes 7 to 15 must each be 9. A block filled exactly
        // has a pad of 0 and passes without a comparison.
        if (plain[i] != pad) return RECEIVE_DATA_INVALID;
    }
    // Reached only after every check, so a block that fails them leaves out and *outLen as they
    // were.
    if (inner > 0) std::memcpy(out, plain + 2, inner);
    *outLen = inner;
    return OK;
}

uint32_t CmdProtocal_HIDEWallet::wrapKind(size_t kind, const CmdCryptParam* crypt, ProtocalParam* /*param*/,
                                          const CmdSet& request, uint8_t* out, uint64_t* outLen) {
    if (outLen == nullptr) return ARGUMENTBAD;
    switch (kind) {
        case UKey: {
            const auto& apdu = static_cast<const CmdSet_UKey&>(request);
            // Tested ahead of wrapMaybeSealed, so it holds for plain and encrypted commands and
            // for size queries.
            if (apdu.m_lc != 0 && apdu.m_data == nullptr) return ARGUMENTBAD;
            return wrapMaybeSealed(crypt, [&](uint8_t* o, uint64_t* l) { return apdu.serialize(o, l); }, out, outLen);
        }
        case UKeyEx: {
            const auto& apdu = static_cast<const CmdSet_UKeyEx&>(request);
            return wrapMaybeSealed(crypt, [&](uint8_t* o, uint64_t* l) { return apdu.serialize(o, l); }, out, outLen);
        }
        case UKeyExLittleEndian:
            // Never encrypted, whatever the crypt parameters.
            return static_cast<const CmdSet_UKeyEx_LittleEndian&>(request).serialize(out, outLen);
        case BinStream: {
            const auto& bytes = static_cast<const CmdSet_BinStream&>(request);
            return wrapMaybeSealed(crypt, [&](uint8_t* o, uint64_t* l) { return bytes.serialize(o, l); }, out, outLen);
        }
        default:
            return CMDSET_UNSUPPORTED;
    }
}

uint32_t CmdProtocal_HIDEWallet::unwrapKind(size_t kind, const CmdCryptParam* crypt, ProtocalParam* /*param*/,
                                            const uint8_t* in, uint64_t inLen, CmdSet& reply) {
    if (in == nullptr) return ARGUMENTBAD;
    // Handled before the crypt parameters are looked at, so even a record without a key does not
    // stop this set. It mirrors wrapKind, which sends the set in the clear.
    if (kind == UKeyExLittleEndian) {
        return StatusWordReply_Deliver(in, inLen, &reply, &static_cast<CmdSet_UKeyEx_LittleEndian&>(reply).m_sw);
    }
    // Leaves just three kinds, which is why the choices of m_sw below can take anything that is
    // neither BinStream nor UKey as UKeyEx.
    if (kind != UKey && kind != UKeyEx && kind != BinStream) return CMDSET_UNSUPPORTED;
    if (crypt != nullptr) {
        if (!keysPresent(crypt)) return ARGUMENTBAD;
        // An empty answer on the encrypted channel holds no block at all.
        if (inLen == 0) return RECEIVE_DATA_INVALID;
    }
    // Without crypt parameters the answer is used as received, and an empty one is passed on to
    // the delivery.
    if (crypt == nullptr) {
        if (kind == BinStream) return reply.deliverInData(in, inLen);
        uint16_t* sw =
            kind == UKey ? &static_cast<CmdSet_UKey&>(reply).m_sw : &static_cast<CmdSet_UKeyEx&>(reply).m_sw;
        return StatusWordReply_Deliver(in, inLen, &reply, sw);
    }
    // The plain text goes through a wiped buffer and reaches the reply by
    // its delivery, which counts what the reply's destructor must wipe.
    commcrypto::WipedBytes plain = commcrypto::NewWipedBytes(inLen);
    if (plain.get() == nullptr) return HOST_MEMORY;
    // The capacity equals the encrypted length, which is just what decryptData demands; it comes
    // back as the length of the data inside.
    uint64_t plainLen = inLen;
    const uint32_t rc = decryptData(crypt->m_key, crypt->m_iv, in, inLen, plain.get(), &plainLen);
    if (rc != OK) return rc;
    if (kind == BinStream) return reply.deliverInData(plain.get(), plainLen);
    uint16_t* sw = kind == UKey ? &static_cast<CmdSet_UKey&>(reply).m_sw : &static_cast<CmdSet_UKeyEx&>(reply).m_sw;
    // The status word is taken from the end of the decrypted data, after prefix and padding are
    // gone, not from the end of the received bytes.
    return StatusWordReply_Deliver(plain.get(), plainLen, &reply, sw);
}
