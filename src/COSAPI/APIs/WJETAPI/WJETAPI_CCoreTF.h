// The bank family of the CCore TF card (COS types 39 and 43). Each command is
// one extended case-3 APDU of class 0x80 (no Le; Lc 0 for the commands
// without data) whose status word RecvParser_SKF maps:
//
//   getKeyID        80 42 keyNo 00  -                      reply: the id
//   keyLoaded       80 46 keyNo 00  -                      reply: 2 state bytes
//   genKeyPair      80 48 01|02 size  keyNo                (01 RSA, 02 SM2)
//   exportPubKey    80 4A keyNo 00  -                      reply: tag, key
//   importMainKey   80 4C 00 alg    key id(13), 10, key data
//   importWorkKey   80 4E 00 alg    key id(13), key(16), extra1, extra2
//   encrypt/decrypt 80 50|52 00 00  key id(13), length(2); then the pieces
//   destroySEKey    80 54 00..03 00 -                      (four commands)
//   whoAmI          80 56 00 00     -                      reply: identity
//   writeCert       80 82 00 id     length(2), id(4); then the pieces
//   readCert        80 84 00 00     id(4)                  reply: total(2);
//                                   then piece requests: length(2)
//   deleteCert      80 86 01 00     id(4)     (P1 00, no data: every one)
//   getFreeSpace    80 88 00 00     -                      reply: 3 bytes
//   getFlashID      80 92 00 00     -                      reply: the id
//
// Transfers move at most 4,000 bytes a piece, P1 01 while more follows and
// 02 on the last. A transfer's length field is 16 bits wide, so longer
// inputs are refused. Outputs are written only when the whole call
// succeeded; a null output asks for the length.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "APIs/BaseAPIEx/BaseAPIEx_CCore.h"
#include "APIs/WJETAPI/WJETAPI.h"

class WJETAPI_CCoreTF : public WJETAPI {
public:
    explicit WJETAPI_CCoreTF(BaseAPIEx_CCore* baseAPI);
    ~WJETAPI_CCoreTF() override;

    uint32_t getKeyID(void* handle, const _cosDeviceContext* devctx, uint32_t keyNo, uint8_t* out,
                      uint32_t* outLen) override;
    uint32_t keyLoaded(void* handle, const _cosDeviceContext* devctx, uint32_t keyNo,
                       std::array<uint8_t, 2>* state) override;
    uint32_t genKeyPair(void* handle, const _cosDeviceContext* devctx, uint32_t keyNo, uint32_t alg,
                        uint32_t bits) override;
    uint32_t exportPubKey(void* handle, const _cosDeviceContext* devctx, uint32_t keyNo, uint8_t* out,
                          uint32_t* outLen) override;
    uint32_t importMainKey(void* handle, const _cosDeviceContext* devctx, const uint8_t* keyId,
                           const uint8_t* keyData, uint32_t keyDataLen, uint32_t keyLen, uint32_t alg) override;
    uint32_t importWorkKey(void* handle, const _cosDeviceContext* devctx, const uint8_t* keyId,
                           const uint8_t* keyData, uint32_t keyDataLen, uint32_t keyLen, uint32_t alg,
                           uint8_t extra1, uint8_t extra2) override;
    uint32_t encryptWithWorkKey(void* handle, const _cosDeviceContext* devctx, const uint8_t* in, uint32_t inLen,
                                const uint8_t* keyId, uint8_t* out, uint32_t* outLen) override;
    uint32_t decryptWithWorkKey(void* handle, const _cosDeviceContext* devctx, const uint8_t* in, uint32_t inLen,
                                const uint8_t* keyId, uint8_t* out, uint32_t* outLen) override;
    uint32_t destroySEKey(void* handle, const _cosDeviceContext* devctx) override;
    uint32_t whoAmI(void* handle, const _cosDeviceContext* devctx, uint8_t* out, uint32_t* outLen) override;
    uint32_t getFlashID(void* handle, const _cosDeviceContext* devctx, uint8_t* out, uint32_t* outLen) override;
    uint32_t writeCert(void* handle, const _cosDeviceContext* devctx, uint32_t certId, const uint8_t* cert,
                       uint32_t certLen) override;
    uint32_t deleteCert(void* handle, const _cosDeviceContext* devctx, uint32_t certId) override;
    uint32_t readCert(void* handle, const _cosDeviceContext* devctx, uint32_t certId, uint8_t* out,
                      uint32_t* outLen) override;
    uint32_t getFreeSpaceSize(void* handle, const _cosDeviceContext* devctx, uint32_t* size) override;
    uint32_t deleteAllCerts(void* handle, const _cosDeviceContext* devctx) override;

    uint32_t innerDeleteCert(void* handle, const _cosDeviceContext* devctx, uint32_t certId, uint8_t all);

private:
    using Bytes = std::vector<uint8_t>;

    // The exchange, then the private block.
    uint32_t checkObjects() const;
    // One APDU; the reply data goes to replyData when given.
    uint32_t run(void* handle, const _cosDeviceContext* devctx, uint8_t ins, uint8_t p1, uint8_t p2,
                 const uint8_t* data, size_t length, Bytes* replyData = nullptr);
    // The input in pieces after its header; every piece's reply is appended.
    uint32_t sendPieces(void* handle, const _cosDeviceContext* devctx, uint8_t ins, const uint8_t* in,
                        uint32_t inLen, Bytes* collected);
    uint32_t workKeyCipher(void* handle, const _cosDeviceContext* devctx, uint8_t ins, const uint8_t* in,
                           uint32_t inLen, const uint8_t* keyId, uint8_t* out, uint32_t* outLen);
    // A command with no data whose whole reply is the output.
    uint32_t readAll(void* handle, const _cosDeviceContext* devctx, uint8_t ins, uint8_t p1, Bytes* reply,
                     uint32_t* outLen);

    BaseAPIEx_CCore* m_baseAPI;  // not owned
    std::unique_ptr<uint8_t> m_private;
};
