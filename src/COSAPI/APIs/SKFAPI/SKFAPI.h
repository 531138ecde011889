// The smart-key family (SKF keys): one APDU per operation, every key,
// container and running operation held by the key itself.
// Family objects are owned by the device's COSInstance and deleted through
// this interface. Every operation returns a library code; device operations
// take the transport handle and the device settings first and pass them to
// the exchange unchanged. Ids are 16-bit, lengths and length pointers 64-bit;
// an output buffer given as null asks for the length only (the command still
// runs on the key).
#pragma once

#include <cstdint>

#include "COSCommon.h"
#include "DeviceIo/DeviceContext.h"

// These structures are only named here, which is enough for pointers in signatures. Code that
// reads or fills their fields needs the full definitions.
struct _COSAPI_SKF_DevInfo;
struct _COSAPI_SKF_PinInfo;
struct Struct_cosAPPLICATIONINFO;
struct _COSAPI_SKF_AppOpenInfo;
struct _COSAPI_SKF_FileAttr;
struct _COSAPI_SKF_FileInfo;
struct _COSAPI_SKF_ContainerInfo;
struct _COSAPI_SKF_RSAPRIVATEKEYBLOB;

// A pure interface: a concrete key class must override every method, as there are no NOT_SUPPORTED
// defaults to fall back on. The order of declaration sets the vtable slots, so adding, moving or
// removing a method means rebuilding whatever calls or implements the class.
class SKFAPI {
public:
    // Checks that touch no device.
    virtual uint32_t checkSignType(uint8_t type) = 0;
    // Takes the same 8-bit width as the pinType of verifyPin, changePin and getPinInfo, so their
    // argument can be checked without conversion.
    virtual uint32_t checkPinType(uint8_t type) = 0;
    // The type is 8 bits wide here, but the padding of encryptInit, decryptInit and macInit is 32
    // bits. Passing such a value on narrows it: 0x101 would be checked as 1.
    virtual uint32_t checkPaddingType(uint8_t type) = 0;
    virtual uint32_t checkHashAlg(uint32_t algId) = 0;
    // The return value is a library code, not the length; read *length only after OK.
    virtual uint32_t getAlgBlockLen(uint32_t algId, uint64_t* length) = 0;
    virtual uint32_t getAlgKeyLen(uint32_t algId, uint64_t* length) = 0;

    // Secure messaging of the 0x84 commands.
    virtual uint32_t encryptCmd(void* handle, const _cosDeviceContext* settings, uint32_t algId, const uint8_t* key,
                                uint64_t keyLen, const uint8_t* iv, uint64_t ivLen, const uint8_t* in, uint64_t inLen,
                                uint8_t* out, uint64_t* outLen, bool noPadding) = 0;
    // Unlike encryptCmd, this has no IV parameter, so a caller cannot choose a starting value for
    // the MAC through this call.
    virtual uint32_t doCmdMAC(void* handle, const _cosDeviceContext* settings, uint32_t algId, const uint8_t* key,
                              uint64_t keyLen, const uint8_t* apdu, uint64_t apduLen, uint8_t* mac,
                              uint64_t* macLen) = 0;

    // Pure, which keeps the class abstract, yet defined at the end of the header because
    // destroying a derived object also runs the base destructor. It stands after the checks and
    // the secure messaging, and moving it would shift the slots around it.
    virtual ~SKFAPI() = 0;

    // Device.
    virtual uint32_t setLabel(void* handle, const _cosDeviceContext* settings, const uint8_t* label,
                              uint64_t labelLen) = 0;
    virtual uint32_t getDevInfo(void* handle, const _cosDeviceContext* settings, _COSAPI_SKF_DevInfo* info) = 0;
    // In SKF the caller first takes a random number with genRandom and encrypts it with the device
    // authentication key; the result is authData. The key itself is therefore not an argument, and
    // genRandom has to come first.
    virtual uint32_t devAuth(void* handle, const _cosDeviceContext* settings, uint32_t algId, const uint8_t* authData,
                             uint64_t authDataLen) = 0;
    // The current key goes along with the new one, each with its own length, so an implementation
    // has what it needs to protect the new key under algId.
    virtual uint32_t changeDevAuthKey(void* handle, const _cosDeviceContext* settings, uint32_t algId,
                                      const uint8_t* currentKey, uint64_t currentKeyLen, const uint8_t* newKey,
                                      uint64_t newKeyLen) = 0;
    // Neither the current key nor an algorithm is passed, so the call supplies only the new key
    // bytes. It is not interchangeable with changeDevAuthKey.
    virtual uint32_t changeDevAuthKey_Plain(void* handle, const _cosDeviceContext* settings, const uint8_t* newKey,
                                            uint64_t newKeyLen) = 0;
    // count is passed by value, so out must hold that many bytes and there is no length pointer
    // through which a size could be asked for.
    virtual uint32_t genRandom(void* handle, const _cosDeviceContext* settings, uint8_t* out, uint64_t count) = 0;

    // PINs.
    virtual uint32_t verifyPin(void* handle, const _cosDeviceContext* settings, uint8_t pinType, uint16_t appId,
                               const uint8_t* pin, uint64_t pinLen) = 0;
    // PINs are counted bytes, not terminated strings: both lengths must be given, and a
    // terminating zero included in one would count as part of the PIN.
    virtual uint32_t changePin(void* handle, const _cosDeviceContext* settings, uint8_t pinType, uint16_t appId,
                               const uint8_t* oldPin, uint64_t oldPinLen, const uint8_t* newPin,
                               uint64_t newPinLen) = 0;
    // There is no pinType because the roles are fixed by position: the administrator's PIN
    // authorises the new user PIN. Swapping the two pairs still compiles.
    virtual uint32_t unlockPin(void* handle, const _cosDeviceContext* settings, uint16_t appId, const uint8_t* adminPin,
                               uint64_t adminPinLen, const uint8_t* newUserPin, uint64_t newUserPinLen) = 0;
    virtual uint32_t getPinInfo(void* handle, const _cosDeviceContext* settings, uint8_t pinType, uint16_t appId,
                                _COSAPI_SKF_PinInfo* info) = 0;
    // In SKF the secure state belongs to an application, so this drops the PIN verification for
    // appId, and protected operations there need verifyPin again.
    virtual uint32_t clearSecureState(void* handle, const _cosDeviceContext* settings, uint16_t appId) = 0;

    // Applications.
    virtual uint32_t createApplication(void* handle, const _cosDeviceContext* settings,
                                       const Struct_cosAPPLICATIONINFO* info) = 0;
    // *outLen counts bytes, not applications. Asking for the length and then fetching the list
    // runs the command twice, and the list may change in between, so the second result needs
    // checking too.
    virtual uint32_t enumApplication(void* handle, const _cosDeviceContext* settings, uint8_t* out,
                                     uint64_t* outLen) = 0;
    // Works by name rather than by id, so the caller needs no appId from an earlier opening to
    // address the application.
    virtual uint32_t deleteApplication(void* handle, const _cosDeviceContext* settings, const uint8_t* name,
                                       uint64_t nameLen) = 0;
    // The step from names to ids: an application is opened by name, and the PIN, file and
    // container calls then address it by a 16-bit appId. In SKF it has to come before them.
    virtual uint32_t openApplication(void* handle, const _cosDeviceContext* settings, const uint8_t* name,
                                     uint64_t nameLen, _COSAPI_SKF_AppOpenInfo* info) = 0;
    // The appId should not be used after this; opening the application again is what provides a
    // usable one.
    virtual uint32_t closeApplication(void* handle, const _cosDeviceContext* settings, uint16_t appId) = 0;

    // Files.
    virtual uint32_t createFile(void* handle, const _cosDeviceContext* settings, uint16_t appId,
                                const _COSAPI_SKF_FileAttr* attr) = 0;
    // Files have no open or close call and no id of their own: appId and the name together
    // identify one in every file operation that concerns a single file.
    virtual uint32_t deleteFile(void* handle, const _cosDeviceContext* settings, uint16_t appId, const uint8_t* name,
                                uint64_t nameLen) = 0;
    virtual uint32_t enumFiles(void* handle, const _cosDeviceContext* settings, uint16_t appId, uint8_t* out,
                               uint64_t* outLen) = 0;
    virtual uint32_t getFileInfo(void* handle, const _cosDeviceContext* settings, uint16_t appId, const uint8_t* name,
                                 uint64_t nameLen, _COSAPI_SKF_FileInfo* info) = 0;
    // offset and size choose the part of the file, while *outLen separately gives the room in out.
    // A caller reading 300 bytes in parts of 128 uses offsets 0, 128 and 256, the last with size
    // 44.
    virtual uint32_t readFile(void* handle, const _cosDeviceContext* settings, uint16_t appId, uint64_t offset,
                              uint64_t size, const uint8_t* name, uint64_t nameLen, uint8_t* out, uint64_t* outLen) = 0;
    // dataLen is also the size of the written range: offset 128 with dataLen 64 addresses bytes
    // 128 to 191.
    virtual uint32_t writeFile(void* handle, const _cosDeviceContext* settings, uint16_t appId, uint64_t offset,
                               const uint8_t* name, uint64_t nameLen, const uint8_t* data, uint64_t dataLen) = 0;

    // Containers and certificates.
    virtual uint32_t createContainer(void* handle, const _cosDeviceContext* settings, uint16_t appId,
                                     const uint8_t* name, uint64_t nameLen, uint16_t* containerId) = 0;
    // Returns the container's id through the pointer, as createContainer does. The key, signature
    // and cipher calls then pass it together with appId, because a container is addressed within
    // its application.
    virtual uint32_t openContainer(void* handle, const _cosDeviceContext* settings, uint16_t appId, const uint8_t* name,
                                   uint64_t nameLen, uint16_t* containerId) = 0;
    // Takes the id from opening or creating the container, whereas deleteContainer and
    // getContainerInfo take its name. A caller that needs both kinds of call must keep both.
    virtual uint32_t closeContainer(void* handle, const _cosDeviceContext* settings, uint16_t appId,
                                    uint16_t containerId) = 0;
    virtual uint32_t enumContainer(void* handle, const _cosDeviceContext* settings, uint16_t appId, uint8_t* out,
                                   uint64_t* outLen) = 0;
    virtual uint32_t deleteContainer(void* handle, const _cosDeviceContext* settings, uint16_t appId,
                                     const uint8_t* name, uint64_t nameLen) = 0;
    virtual uint32_t getContainerInfo(void* handle, const _cosDeviceContext* settings, uint16_t appId,
                                      const uint8_t* name, uint64_t nameLen, _COSAPI_SKF_ContainerInfo* info) = 0;
    // An SKF container can hold two certificates, one for signing and one for encryption; signFlag
    // chooses which of them is written.
    virtual uint32_t importCertificate(void* handle, const _cosDeviceContext* settings, uint16_t appId,
                                       uint16_t containerId, uint8_t signFlag, const uint8_t* cert,
                                       uint64_t certLen) = 0;
    // signFlag must be the one used at import to get the same certificate back.
    virtual uint32_t exportCertificate(void* handle, const _cosDeviceContext* settings, uint16_t appId,
                                       uint16_t containerId, uint8_t signFlag, uint8_t* out, uint64_t* outLen) = 0;

    // ECC key pairs, signatures, session-key export, external operations.
    // (ecc block)
    virtual uint32_t genECCKeyPair(void* handle, const _cosDeviceContext* settings, uint16_t appId,
                                   uint16_t containerId, uint32_t bits, uint8_t* publicKey, uint64_t* publicKeyLen) = 0;
    // The pair arrives as an envelope: wrappedKey holds a symmetric key for symmAlgId, and that
    // key opens encryptedPrivateKey, while the public key goes in the clear. In SKF the wrapping
    // uses the container's signing key, so genECCKeyPair must have made that pair first.
    virtual uint32_t importECCKeyPair(void* handle, const _cosDeviceContext* settings, uint16_t appId,
                                      uint16_t containerId, uint32_t version, uint32_t symmAlgId, uint32_t bits,
                                      const uint8_t* wrappedKey, uint64_t wrappedKeyLen, uint32_t publicKeyBits,
                                      const uint8_t* publicKey, uint64_t publicKeyLen,
                                      const uint8_t* encryptedPrivateKey, uint64_t encryptedPrivateKeyLen) = 0;
    // SM2 mixes the signer's id into the digest ahead of the message, which is why id travels
    // beside data. signType has the width that checkSignType takes.
    virtual uint32_t eccSignData(void* handle, const _cosDeviceContext* settings, uint16_t appId, uint16_t containerId,
                                 uint8_t signType, const uint8_t* id, uint64_t idLen, const uint8_t* data,
                                 uint64_t dataLen, uint32_t* bits, uint8_t* signature, uint64_t* signatureLen) = 0;
    // No container is named, since the public key comes from the caller. There is no signer id
    // either, unlike in eccSignData, so for SM2 data has to be a digest that already includes it.
    virtual uint32_t eccVerify(void* handle, const _cosDeviceContext* settings, uint32_t bits, const uint8_t* publicKey,
                               uint64_t publicKeyLen, const uint8_t* data, uint64_t dataLen, const uint8_t* signature,
                               uint64_t signatureLen) = 0;
    // Has two results: the session key encrypted for the given public key, to be sent to the peer,
    // and keyHandle, by which the key device keeps using its own copy. That handle is later ended
    // with destroySessionKey.
    virtual uint32_t eccExportSessionKey(void* handle, const _cosDeviceContext* settings, uint16_t appId,
                                         uint16_t containerId, uint32_t bits, const uint8_t* publicKey,
                                         uint64_t publicKeyLen, uint32_t algId, uint32_t* cipherBits, uint8_t* cipher,
                                         uint64_t* cipherLen, uint16_t* keyHandle) = 0;
    // keyHandle is an input here: an existing session key is exported once more for another public
    // key, and no new key or handle is created.
    virtual uint32_t eccExportSessionKeyEx(void* handle, const _cosDeviceContext* settings, uint16_t appId,
                                           uint16_t containerId, uint16_t keyHandle, uint32_t bits,
                                           const uint8_t* publicKey, uint64_t publicKeyLen, uint32_t* cipherBits,
                                           uint8_t* cipher, uint64_t* cipherLen) = 0;
    // Uses a public key from the caller and no container. SM2 output is longer than its input:
    // with 64 bytes of point coordinates and a 32-byte hash, 16 bytes of data need at least 112.
    virtual uint32_t extECCEncrypt(void* handle, const _cosDeviceContext* settings, uint32_t bits,
                                   const uint8_t* publicKey, uint64_t publicKeyLen, const uint8_t* data,
                                   uint64_t dataLen, uint32_t* cipherBits, uint8_t* cipher, uint64_t* cipherLen) = 0;
    // The private key is supplied by the caller instead of being chosen by container, so it
    // travels to the key with the request.
    virtual uint32_t extECCDecrypt(void* handle, const _cosDeviceContext* settings, uint32_t bits,
                                   const uint8_t* privateKey, uint64_t privateKeyLen, const uint8_t* cipher,
                                   uint64_t cipherLen, uint8_t* plain, uint64_t* plainLen) = 0;
    virtual uint32_t extECCSign(void* handle, const _cosDeviceContext* settings, uint32_t bits,
                                const uint8_t* privateKey, uint64_t privateKeyLen, const uint8_t* data,
                                uint64_t dataLen, uint8_t* signature, uint64_t* signatureLen) = 0;

    // SM2 key agreement.
    // (agreement block)
    virtual uint32_t generateAgreementDataWithECC(void* handle, const _cosDeviceContext* settings, uint16_t appId,
                                                  uint16_t containerId, uint32_t algId, const uint8_t* id,
                                                  uint64_t idLen, uint32_t* bits, uint8_t* tempPublicKey,
                                                  uint64_t* tempPublicKeyLen, uint32_t* agreementHandle) = 0;
    // The responder's only step. It takes the initiator's permanent and temporary public keys and
    // both ids, and returns its own temporary public key together with the finished session key's
    // handle, so no agreement handle remains to be kept.
    virtual uint32_t generateAgreementDataAndKeyWithECC(
        void* handle, const _cosDeviceContext* settings, uint16_t appId, uint16_t containerId, uint32_t algId,
        uint32_t initiatorPublicKeyBits, const uint8_t* initiatorPublicKey, uint64_t initiatorPublicKeyLen,
        uint32_t initiatorTempPublicKeyBits, const uint8_t* initiatorTempPublicKey, uint64_t initiatorTempPublicKeyLen,
        const uint8_t* id, uint64_t idLen, const uint8_t* initiatorId, uint64_t initiatorIdLen, uint32_t* bits,
        uint8_t* tempPublicKey, uint64_t* tempPublicKeyLen, uint16_t* keyHandle) = 0;
    // The initiator's second step, after generateAgreementDataWithECC and the responder's answer.
    // agreementHandle leads back to the temporary key of the first step. It is 32 bits wide while
    // the resulting keyHandle is 16, so the two must not share a variable.
    virtual uint32_t generateKeyWithECC(void* handle, const _cosDeviceContext* settings, uint16_t appId,
                                        uint16_t containerId, uint32_t agreementHandle, uint32_t responderPublicKeyBits,
                                        const uint8_t* responderPublicKey, uint64_t responderPublicKeyLen,
                                        uint32_t responderTempPublicKeyBits, const uint8_t* responderTempPublicKey,
                                        uint64_t responderTempPublicKeyLen, const uint8_t* responderId,
                                        uint64_t responderIdLen, uint16_t* keyHandle) = 0;
    // A container's signing or encryption public key, ECC or RSA (its slot
    // follows the agreement operations).
    virtual uint32_t exportPublicKey(void* handle, const _cosDeviceContext* settings, uint16_t appId,
                                     uint16_t containerId, uint8_t keySelector, uint8_t* eccFlag, uint32_t* bits,
                                     uint8_t* publicKey, uint64_t* publicKeyLen) = 0;

    // Session keys.
    // (session-key block)
    virtual uint32_t importSessionKey(void* handle, const _cosDeviceContext* settings, uint16_t appId,
                                      uint16_t containerId, uint32_t algId, uint8_t eccFlag, uint32_t bits,
                                      const uint8_t* wrappedKey, uint64_t wrappedKeyLen, uint16_t* keyHandle) = 0;
    // Has no eccFlag or bits, unlike importSessionKey, so nothing here describes a key wrapped
    // with a container's key pair.
    virtual uint32_t importSymmKey(void* handle, const _cosDeviceContext* settings, uint16_t appId,
                                   uint16_t containerId, uint32_t algId, const uint8_t* key, uint64_t keyLen,
                                   uint16_t* keyHandle) = 0;
    // The parameter list is the same as that of importSymmKey, so the compiler will not notice if
    // the two are swapped in a call or an override.
    virtual uint32_t setSymmKey(void* handle, const _cosDeviceContext* settings, uint16_t appId, uint16_t containerId,
                                uint32_t algId, const uint8_t* key, uint64_t keyLen, uint16_t* keyHandle) = 0;

    // Ciphers.
    // (cipher block)
    virtual uint32_t encryptInit(void* handle, const _cosDeviceContext* settings, uint16_t appId, uint16_t containerId,
                                 uint16_t keyHandle, uint32_t algId, const uint8_t* iv, uint64_t ivLen,
                                 uint32_t padding, uint32_t feedbackBits) = 0;
    // In SKF a message goes either through this one call after encryptInit, or through
    // encryptUpdate calls closed by encryptFinal; the two ways are not mixed.
    virtual uint32_t encrypt(void* handle, const _cosDeviceContext* settings, uint16_t appId, uint16_t containerId,
                             uint16_t keyHandle, const uint8_t* in, uint64_t inLen, uint8_t* out, uint64_t* outLen) = 0;
    // Advance the output by *outLen, not inLen: with 16-byte blocks, two parts of 10 bytes
    // complete one block and leave 4 bytes over. A null out still runs the command, so asking for
    // the length also feeds the input to the running cipher.
    virtual uint32_t encryptUpdate(void* handle, const _cosDeviceContext* settings, uint16_t appId,
                                   uint16_t containerId, uint16_t keyHandle, const uint8_t* in, uint64_t inLen,
                                   uint8_t* out, uint64_t* outLen) = 0;
    // Takes the last input as well as closing the cipher. With PKCS#5-style padding a full last
    // block grows, so 16 bytes become 32 and out needs room for the extra block.
    virtual uint32_t encryptFinal(void* handle, const _cosDeviceContext* settings, uint16_t appId, uint16_t containerId,
                                  uint16_t keyHandle, const uint8_t* in, uint64_t inLen, uint8_t* out,
                                  uint64_t* outLen) = 0;
    // The IV, padding and feedback size must match those given to encryptInit, or the data will
    // not decrypt to the original.
    virtual uint32_t decryptInit(void* handle, const _cosDeviceContext* settings, uint16_t appId, uint16_t containerId,
                                 uint16_t keyHandle, uint32_t algId, const uint8_t* iv, uint64_t ivLen,
                                 uint32_t padding, uint32_t feedbackBits) = 0;
    virtual uint32_t decrypt(void* handle, const _cosDeviceContext* settings, uint16_t appId, uint16_t containerId,
                             uint16_t keyHandle, const uint8_t* in, uint64_t inLen, uint8_t* out, uint64_t* outLen) = 0;
    virtual uint32_t decryptUpdate(void* handle, const _cosDeviceContext* settings, uint16_t appId,
                                   uint16_t containerId, uint16_t keyHandle, const uint8_t* in, uint64_t inLen,
                                   uint8_t* out, uint64_t* outLen) = 0;
    // Padding comes off here, so the plaintext can be shorter than the input: with 16-byte blocks
    // and PKCS#5-style padding, 32 bytes yield 16 to 31.
    virtual uint32_t decryptFinal(void* handle, const _cosDeviceContext* settings, uint16_t appId, uint16_t containerId,
                                  uint16_t keyHandle, const uint8_t* in, uint64_t inLen, uint8_t* out,
                                  uint64_t* outLen) = 0;

    // Digests.
    // (digest block)
    virtual uint32_t digestInit(void* handle, const _cosDeviceContext* settings, uint32_t algId, uint32_t pubKeyBits,
                                const uint8_t* pubKey, uint64_t pubKeyLen, const uint8_t* signerId,
                                uint64_t signerIdLen) = 0;
    // Digest calls carry no container or key handle, so their parameters cannot tell two
    // interleaved digests on one device apart. Finish one before starting the next.
    virtual uint32_t digest(void* handle, const _cosDeviceContext* settings, uint32_t algId, const uint8_t* data,
                            uint64_t dataLen, uint8_t* out, uint64_t* outLen) = 0;
    // Gives no output and names no algorithm; it continues what digestInit began.
    virtual uint32_t digestUpdate(void* handle, const _cosDeviceContext* settings, const uint8_t* data,
                                  uint64_t dataLen) = 0;
    // algId is given again and has to agree with digestInit. The last data can go in here, which
    // saves a separate digestUpdate.
    virtual uint32_t digestFinal(void* handle, const _cosDeviceContext* settings, uint32_t algId, const uint8_t* data,
                                 uint64_t dataLen, uint8_t* out, uint64_t* outLen) = 0;

    // MACs.
    // (mac block)
    virtual uint32_t macInit(void* handle, const _cosDeviceContext* settings, uint16_t appId, uint16_t containerId,
                             uint16_t keyHandle, uint32_t algId, const uint8_t* iv, uint64_t ivLen, uint32_t padding,
                             uint32_t feedbackBits) = 0;
    // The single-call form, used after macInit for data that is available at once; longer input
    // goes through macUpdate and macFinal.
    virtual uint32_t mac(void* handle, const _cosDeviceContext* settings, uint16_t appId, uint16_t containerId,
                         uint16_t keyHandle, const uint8_t* data, uint64_t dataLen, uint8_t* out, uint64_t* outLen) = 0;
    // Returns nothing but a code, because the intermediate MAC stays on the key; appId,
    // containerId and keyHandle must stay those of macInit.
    virtual uint32_t macUpdate(void* handle, const _cosDeviceContext* settings, uint16_t appId, uint16_t containerId,
                               uint16_t keyHandle, const uint8_t* data, uint64_t dataLen) = 0;
    virtual uint32_t macFinal(void* handle, const _cosDeviceContext* settings, uint16_t appId, uint16_t containerId,
                              uint16_t keyHandle, const uint8_t* data, uint64_t dataLen, uint8_t* out,
                              uint64_t* outLen) = 0;

    // Ends a session key of the block above; its slot follows the MACs.
    virtual uint32_t destroySessionKey(void* handle, const _cosDeviceContext* settings, uint16_t appId,
                                       uint16_t containerId, uint16_t keyHandle) = 0;

    // RSA.
    // (rsa block)
    virtual uint32_t genExtRSAKey(void* handle, const _cosDeviceContext* settings, uint16_t bits,
                                  _COSAPI_SKF_RSAPRIVATEKEYBLOB* key) = 0;
    // bits is 16 wide here and in genExtRSAKey but 32 in the other RSA calls; 2048 fits either
    // way. In SKF out receives the public key, and the private key stays in the container.
    virtual uint32_t genRSAKeyPair(void* handle, const _cosDeviceContext* settings, uint16_t appId,
                                   uint16_t containerId, uint16_t bits, uint8_t* out, uint64_t* outLen) = 0;
    // Both lengths are 32-bit, unlike in the rest of the interface. A caller holding 64-bit
    // lengths has to check them before narrowing, since 0x100000010 would become 0x10.
    virtual uint32_t importRSAKeyPair(void* handle, const _cosDeviceContext* settings, uint16_t appId,
                                      uint16_t containerId, uint32_t algId, const uint8_t* wrappedKey,
                                      uint32_t wrappedKeyLen, uint32_t bits, const uint8_t* encryptedKey,
                                      uint32_t encryptedKeyLen) = 0;
    virtual uint32_t RSASignData(void* handle, const _cosDeviceContext* settings, uint16_t appId, uint16_t containerId,
                                 uint8_t flag, uint32_t hashAlg, const uint8_t* data, uint64_t dataLen, uint8_t* out,
                                 uint64_t* outLen) = 0;
    // flag and hashAlg must be those used with RSASignData, because they decide how data is turned
    // into the signed block. The public key comes from the caller, so no container is named.
    virtual uint32_t RSAVerify(void* handle, const _cosDeviceContext* settings, uint8_t flag, uint32_t hashAlg,
                               uint32_t bits, const uint8_t* pubKey, uint64_t pubKeyLen, const uint8_t* data,
                               uint64_t dataLen, const uint8_t* signature, uint64_t signatureLen) = 0;
    // Like eccExportSessionKey, creates a session key and returns it both wrapped and as a handle;
    // the handle must be ended with destroySessionKey.
    virtual uint32_t RSAExportSessionKey(void* handle, const _cosDeviceContext* settings, uint16_t appId,
                                         uint16_t containerId, uint32_t algId, uint32_t bits, const uint8_t* pubKey,
                                         uint64_t pubKeyLen, uint8_t* out, uint64_t* outLen, uint16_t* keyHandle) = 0;
    // Wraps the existing session key named by keyHandle for another public key; the handle goes in
    // by value and stays the caller's to end.
    virtual uint32_t RSAExportSessionKeyEx(void* handle, const _cosDeviceContext* settings, uint16_t appId,
                                           uint16_t containerId, uint16_t keyHandle, uint32_t bits,
                                           const uint8_t* pubKey, uint64_t pubKeyLen, uint8_t* out,
                                           uint64_t* outLen) = 0;
    // A bare RSA operation works on blocks the size of the modulus: 2048 bits mean 256 bytes, and
    // the caller takes care of any padding.
    virtual uint32_t extRSAPubKeyOperation(void* handle, const _cosDeviceContext* settings, uint32_t bits,
                                           const uint8_t* pubKey, uint64_t pubKeyLen, const uint8_t* in, uint64_t inLen,
                                           uint8_t* out, uint64_t* outLen) = 0;
    // There is no bits argument as in the public-key operation; the key structure is the only
    // description of the key.
    virtual uint32_t extRSAPriKeyOperation(void* handle, const _cosDeviceContext* settings,
                                           const _COSAPI_SKF_RSAPRIVATEKEYBLOB* key, const uint8_t* in, uint64_t inLen,
                                           uint8_t* out, uint64_t* outLen) = 0;

    // Raw pass-through: the reply bytes as they came, status word unmapped.
    virtual uint32_t sendCommand(void* handle, const _cosDeviceContext* settings, const uint8_t* request,
                                 uint64_t requestLen, uint8_t* reply, uint64_t* replyLen) = 0;
};

// Derived destructors call this body, so linking needs it even though the declaration is pure;
// inline lets many sources include the header without duplicate definitions.
inline SKFAPI::~SKFAPI() = default;
