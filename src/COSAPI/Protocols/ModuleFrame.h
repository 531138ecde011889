// The module frame that fingerprint modules and module-style devices take
// on every transport: EF 01 FF FF, 00, the encryption flag, the payload
// length n (BE16), the payload and its CRC-16 (high byte first); n + 10
// bytes in all. With crypt parameters the payload is SM4-CBC encrypted with
// PKCS#7 padding under the first 16 bytes of the key and IV buffers, whatever
// length of IV was kept (a shorter one is followed by the buffer's zeros);
// crypt parameters without their buffers are ARGUMENTBAD wherever a payload
// is encrypted or decrypted.
//
// These are the wrap and unwrap routines that every protocol carrying the
// frame shares; a protocol strips or adds its own head around the frame and
// says where it finds the reply's CRC.
#pragma once

#include <cstdint>
#include <memory>
#include <new>

#include "COSCommon.h"
#include "DeviceIo/CommUtility/OpenSslPtr.h"
#include "Protocols/CmdCryptParam.h"
#include "Protocols/CmdSet.h"
#include "Protocols/CmdSet_SModule.h"
#include "Protocols/CmdSet_SModuleBin.h"

// Where a reply's CRC sits.
enum class ModuleFrameCrcAt {
    FrameEnd,      // the last two bytes given, which must end the payload's frame exactly
    AfterPayload,  // bytes 8 + n and 9 + n; bytes after them are ignored
};

class ModuleFrame {
public:
    static constexpr uint8_t kSyncBytes[4] = {0xEF, 0x01, 0xFF, 0xFF};
    static constexpr uint64_t kHeaderBytes = 8;
    static constexpr uint64_t kCrcBytes = 2;
    static constexpr uint64_t kOverheadBytes = kHeaderBytes + kCrcBytes;
    static constexpr uint64_t kMaxPayloadBytes = 0xFFFF;
    static constexpr uint8_t kFlagEncrypted = 0x01;
    static constexpr uint64_t kCipherBlockBytes = 16;

    // Size of a payload after encryption: rounded up to the next multiple of
    // 16, one block more when it already is one.
    static constexpr uint64_t encryptedSize(uint64_t plainLen) {
        return (plainLen / kCipherBlockBytes + 1) * kCipherBlockBytes;
    }

    // Frames a plain payload, encrypting it when crypt is given. Buffer
    // convention of the wrap routines; a payload whose length the 16-bit
    // field cannot carry is DATA_LEN_ERROR; cipher failures come back
    // converted with nothing written.
    static uint32_t wrapPayload(const CmdCryptParam* crypt, const uint8_t* payload, uint64_t payloadLen,
                                uint8_t* out, uint64_t* outLen);

    // The command byte and its data as the payload.
    static uint32_t wrapSModule(const CmdCryptParam* crypt, const CmdSet_SModule* request, uint8_t* out,
                                uint64_t* outLen);
    // The caller's frame up to the payload's end, then the CRC over its bytes
    // from offset 8. Never encrypted.
    static uint32_t wrapSModuleBin(const CmdSet_SModuleBin* request, uint8_t* out, uint64_t* outLen);
    // The serialised APDU of a set with serialize(out, len) as the payload.
    template <class ApduSet>
    static uint32_t wrapApdu(const CmdCryptParam* crypt, const ApduSet* request, uint8_t* out, uint64_t* outLen);

    // Status byte to m_status, the rest to the reply data.
    static uint32_t unwrapSModule(const CmdCryptParam* crypt, const uint8_t* in, uint64_t inLen, CmdSet_SModule* reply,
                                  ModuleFrameCrcAt crcAt);
    // The received bytes without their last two as the reply data; never
    // decrypted. A frame below 11 bytes gives shortFrameCode.
    static uint32_t unwrapSModuleBin(const uint8_t* in, uint64_t inLen, CmdSet_SModuleBin* reply,
                                     ModuleFrameCrcAt crcAt, uint32_t shortFrameCode);
    // An APDU reply: with sw, the last two payload bytes go there (SW1 high)
    // and the bytes before them are the reply data; without, the whole
    // payload is the reply data.
    static uint32_t unwrapApdu(const CmdCryptParam* crypt, const uint8_t* in, uint64_t inLen, CmdSet* reply,
                               uint16_t* sw, ModuleFrameCrcAt crcAt);

    // Checks a received frame's length and CRC and gives its payload (as
    // received) and flag byte. Frames whose n + 10 overruns the bytes given,
    // or whose CRC differs, are RECEIVE_DATA_INVALID.
    static uint32_t checkFrame(const uint8_t* in, uint64_t inLen, ModuleFrameCrcAt crcAt, const uint8_t** payload,
                               uint64_t* payloadLen, uint8_t* flag);

    // A payload ready for use: the received bytes, or their decryption in an
    // owned buffer when the flag says so.
    class Payload {
    public:
        const uint8_t* data() const { return m_data; }
        uint64_t size() const { return m_size; }

    private:
        friend class ModuleFrame;
        commcrypto::WipedBytes m_plain;
        const uint8_t* m_data = nullptr;
        uint64_t m_size = 0;
    };
    // Decrypts the payload when bit 0 of flag is set: without crypt
    // parameters ARGUMENTBAD; a cipher failure comes back converted.
    static uint32_t openPayload(const CmdCryptParam* crypt, const uint8_t* payload, uint64_t payloadLen, uint8_t flag,
                                Payload* opened);
};

template <class ApduSet>
uint32_t ModuleFrame::wrapApdu(const CmdCryptParam* crypt, const ApduSet* request, uint8_t* out, uint64_t* outLen) {
    if (request == nullptr || outLen == nullptr) return ARGUMENTBAD;
    uint64_t apduLen = 0;
    uint32_t rc = request->serialize(nullptr, &apduLen);
    if (rc != OK) return rc;
    if (apduLen > kMaxPayloadBytes) return DATA_LEN_ERROR;
    commcrypto::WipedBytes apdu = commcrypto::NewWipedBytes(apduLen + 1);
    if (!apdu) return HOST_MEMORY;
    rc = request->serialize(apdu.get(), &apduLen);
    if (rc != OK) return rc;
    return wrapPayload(crypt, apdu.get(), apduLen, out, outLen);
}
