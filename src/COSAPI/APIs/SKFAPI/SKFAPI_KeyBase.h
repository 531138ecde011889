// The operations of the SKF family, written once for every transport: each
// builds its APDU (CLA 80, 84 under secure messaging), sends it through the
// binding's exchange, maps the status word and unpacks the reply. A binding
// (one class per transport) says only how a command travels.
//
// The operations live in one source file per group (SKFAPI_KeyBase_<group>.cpp).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "APIs/SKFAPI/SKFAPI.h"
#include "Protocols/ApduCommand.h"
#include "Protocols/CmdSet.h"

namespace skf {
class Fields;
}

class SKFAPI_KeyBase : public SKFAPI {
public:
    ~SKFAPI_KeyBase() override;

    // Checks (SKFAPI_KeyBase.cpp).
    uint32_t checkSignType(uint8_t type) override;
    uint32_t checkPinType(uint8_t type) override;
    uint32_t checkPaddingType(uint8_t type) override;
    uint32_t checkHashAlg(uint32_t algId) override;
    uint32_t getAlgBlockLen(uint32_t algId, uint64_t* length) override;
    uint32_t getAlgKeyLen(uint32_t algId, uint64_t* length) override;

    // Secure messaging (SKFAPI_KeyBase_Secure.cpp).
    uint32_t encryptCmd(void* handle, const _cosDeviceContext* settings, uint32_t algId, const uint8_t* key,
                        uint64_t keyLen, const uint8_t* iv, uint64_t ivLen, const uint8_t* in, uint64_t inLen,
                        uint8_t* out, uint64_t* outLen, bool noPadding) override;
    uint32_t doCmdMAC(void* handle, const _cosDeviceContext* settings, uint32_t algId, const uint8_t* key,
                      uint64_t keyLen, const uint8_t* apdu, uint64_t apduLen, uint8_t* mac, uint64_t* macLen) override;

    // Device (SKFAPI_KeyBase_Device.cpp).
    uint32_t setLabel(void* handle, const _cosDeviceContext* settings, const uint8_t* label,
                      uint64_t labelLen) override;
    uint32_t getDevInfo(void* handle, const _cosDeviceContext* settings, _COSAPI_SKF_DevInfo* info) override;
    uint32_t devAuth(void* handle, const _cosDeviceContext* settings, uint32_t algId, const uint8_t* authData,
                     uint64_t authDataLen) override;
    uint32_t changeDevAuthKey(void* handle, const _cosDeviceContext* settings, uint32_t algId,
                              const uint8_t* currentKey, uint64_t currentKeyLen, const uint8_t* newKey,
                              uint64_t newKeyLen) override;
    uint32_t changeDevAuthKey_Plain(void* handle, const _cosDeviceContext* settings, const uint8_t* newKey,
                                    uint64_t newKeyLen) override;
    uint32_t genRandom(void* handle, const _cosDeviceContext* settings, uint8_t* out, uint64_t count) override;

    // PINs (SKFAPI_KeyBase_Pins.cpp).
    uint32_t verifyPin(void* handle, const _cosDeviceContext* settings, uint8_t pinType, uint16_t appId,
                       const uint8_t* pin, uint64_t pinLen) override;
    uint32_t changePin(void* handle, const _cosDeviceContext* settings, uint8_t pinType, uint16_t appId,
                       const uint8_t* oldPin, uint64_t oldPinLen, const uint8_t* newPin, uint64_t newPinLen) override;
    uint32_t unlockPin(void* handle, const _cosDeviceContext* settings, uint16_t appId, const uint8_t* adminPin,
                       uint64_t adminPinLen, const uint8_t* newUserPin, uint64_t newUserPinLen) override;
    uint32_t getPinInfo(void* handle, const _cosDeviceContext* settings, uint8_t pinType, uint16_t appId,
                        _COSAPI_SKF_PinInfo* info) override;
    uint32_t clearSecureState(void* handle, const _cosDeviceContext* settings, uint16_t appId) override;

    // Applications (SKFAPI_KeyBase_Apps.cpp).
    uint32_t createApplication(void* handle, const _cosDeviceContext* settings,
                               const Struct_cosAPPLICATIONINFO* info) override;
    uint32_t enumApplication(void* handle, const _cosDeviceContext* settings, uint8_t* out, uint64_t* outLen) override;
    uint32_t deleteApplication(void* handle, const _cosDeviceContext* settings, const uint8_t* name,
                               uint64_t nameLen) override;
    uint32_t openApplication(void* handle, const _cosDeviceContext* settings, const uint8_t* name, uint64_t nameLen,
                             _COSAPI_SKF_AppOpenInfo* info) override;
    uint32_t closeApplication(void* handle, const _cosDeviceContext* settings, uint16_t appId) override;

    // Files (SKFAPI_KeyBase_Files.cpp).
    uint32_t createFile(void* handle, const _cosDeviceContext* settings, uint16_t appId,
                        const _COSAPI_SKF_FileAttr* attr) override;
    uint32_t deleteFile(void* handle, const _cosDeviceContext* settings, uint16_t appId, const uint8_t* name,
                        uint64_t nameLen) override;
    uint32_t enumFiles(void* handle, const _cosDeviceContext* settings, uint16_t appId, uint8_t* out,
                       uint64_t* outLen) override;
    uint32_t getFileInfo(void* handle, const _cosDeviceContext* settings, uint16_t appId, const uint8_t* name,
                         uint64_t nameLen, _COSAPI_SKF_FileInfo* info) override;
    uint32_t readFile(void* handle, const _cosDeviceContext* settings, uint16_t appId, uint64_t offset, uint64_t size,
                      const uint8_t* name, uint64_t nameLen, uint8_t* out, uint64_t* outLen) override;
    uint32_t writeFile(void* handle, const _cosDeviceContext* settings, uint16_t appId, uint64_t offset,
                       const uint8_t* name, uint64_t nameLen, const uint8_t* data, uint64_t dataLen) override;

    // Containers and certificates (SKFAPI_KeyBase_Containers.cpp).
    uint32_t createContainer(void* handle, const _cosDeviceContext* settings, uint16_t appId, const uint8_t* name,
                             uint64_t nameLen, uint16_t* containerId) override;
    uint32_t openContainer(void* handle, const _cosDeviceContext* settings, uint16_t appId, const uint8_t* name,
                           uint64_t nameLen, uint16_t* containerId) override;
    uint32_t closeContainer(void* handle, const _cosDeviceContext* settings, uint16_t appId,
                            uint16_t containerId) override;
    uint32_t enumContainer(void* handle, const _cosDeviceContext* settings, uint16_t appId, uint8_t* out,
                           uint64_t* outLen) override;
    uint32_t deleteContainer(void* handle, const _cosDeviceContext* settings, uint16_t appId, const uint8_t* name,
                             uint64_t nameLen) override;
    uint32_t getContainerInfo(void* handle, const _cosDeviceContext* settings, uint16_t appId, const uint8_t* name,
                              uint64_t nameLen, _COSAPI_SKF_ContainerInfo* info) override;
    uint32_t importCertificate(void* handle, const _cosDeviceContext* settings, uint16_t appId, uint16_t containerId,
                               uint8_t signFlag, const uint8_t* cert, uint64_t certLen) override;
    uint32_t exportCertificate(void* handle, const _cosDeviceContext* settings, uint16_t appId, uint16_t containerId,
                               uint8_t signFlag, uint8_t* out, uint64_t* outLen) override;

    // ECC key pairs, signatures, session-key export, external operations
    // (SKFAPI_KeyBase_Ecc.cpp).
    // (ecc block)
    uint32_t genECCKeyPair(void* handle, const _cosDeviceContext* settings, uint16_t appId, uint16_t containerId,
                           uint32_t bits, uint8_t* publicKey, uint64_t* publicKeyLen) override;
    uint32_t importECCKeyPair(void* handle, const _cosDeviceContext* settings, uint16_t appId, uint16_t containerId,
                              uint32_t version, uint32_t symmAlgId, uint32_t bits, const uint8_t* wrappedKey,
                              uint64_t wrappedKeyLen, uint32_t publicKeyBits, const uint8_t* publicKey,
                              uint64_t publicKeyLen, const uint8_t* encryptedPrivateKey,
                              uint64_t encryptedPrivateKeyLen) override;
    uint32_t eccSignData(void* handle, const _cosDeviceContext* settings, uint16_t appId, uint16_t containerId,
                         uint8_t signType, const uint8_t* id, uint64_t idLen, const uint8_t* data, uint64_t dataLen,
                         uint32_t* bits, uint8_t* signature, uint64_t* signatureLen) override;
    uint32_t eccVerify(void* handle, const _cosDeviceContext* settings, uint32_t bits, const uint8_t* publicKey,
                       uint64_t publicKeyLen, const uint8_t* data, uint64_t dataLen, const uint8_t* signature,
                       uint64_t signatureLen) override;
    uint32_t eccExportSessionKey(void* handle, const _cosDeviceContext* settings, uint16_t appId, uint16_t containerId,
                                 uint32_t bits, const uint8_t* publicKey, uint64_t publicKeyLen, uint32_t algId,
                                 uint32_t* cipherBits, uint8_t* cipher, uint64_t* cipherLen,
                                 uint16_t* keyHandle) override;
    uint32_t eccExportSessionKeyEx(void* handle, const _cosDeviceContext* settings, uint16_t appId,
                                   uint16_t containerId, uint16_t keyHandle, uint32_t bits, const uint8_t* publicKey,
                                   uint64_t publicKeyLen, uint32_t* cipherBits, uint8_t* cipher,
                                   uint64_t* cipherLen) override;
    uint32_t extECCEncrypt(void* handle, const _cosDeviceContext* settings, uint32_t bits, const uint8_t* publicKey,
                           uint64_t publicKeyLen, const uint8_t* data, uint64_t dataLen, uint32_t* cipherBits,
                           uint8_t* cipher, uint64_t* cipherLen) override;
    uint32_t extECCDecrypt(void* handle, const _cosDeviceContext* settings, uint32_t bits, const uint8_t* privateKey,
                           uint64_t privateKeyLen, const uint8_t* cipher, uint64_t cipherLen, uint8_t* plain,
                           uint64_t* plainLen) override;
    uint32_t extECCSign(void* handle, const _cosDeviceContext* settings, uint32_t bits, const uint8_t* privateKey,
                        uint64_t privateKeyLen, const uint8_t* data, uint64_t dataLen, uint8_t* signature,
                        uint64_t* signatureLen) override;

    // SM2 key agreement, and the public-key export after it
    // (SKFAPI_KeyBase_Agreement.cpp, SKFAPI_KeyBase_Ecc.cpp).
    // (agreement block)
    uint32_t generateAgreementDataWithECC(void* handle, const _cosDeviceContext* settings, uint16_t appId,
                                          uint16_t containerId, uint32_t algId, const uint8_t* id, uint64_t idLen,
                                          uint32_t* bits, uint8_t* tempPublicKey, uint64_t* tempPublicKeyLen,
                                          uint32_t* agreementHandle) override;
    uint32_t generateAgreementDataAndKeyWithECC(
        void* handle, const _cosDeviceContext* settings, uint16_t appId, uint16_t containerId, uint32_t algId,
        uint32_t initiatorPublicKeyBits, const uint8_t* initiatorPublicKey, uint64_t initiatorPublicKeyLen,
        uint32_t initiatorTempPublicKeyBits, const uint8_t* initiatorTempPublicKey, uint64_t initiatorTempPublicKeyLen,
        const uint8_t* id, uint64_t idLen, const uint8_t* initiatorId, uint64_t initiatorIdLen, uint32_t* bits,
        uint8_t* tempPublicKey, uint64_t* tempPublicKeyLen, uint16_t* keyHandle) override;
    uint32_t generateKeyWithECC(void* handle, const _cosDeviceContext* settings, uint16_t appId, uint16_t containerId,
                                uint32_t agreementHandle, uint32_t responderPublicKeyBits,
                                const uint8_t* responderPublicKey, uint64_t responderPublicKeyLen,
                                uint32_t responderTempPublicKeyBits, const uint8_t* responderTempPublicKey,
                                uint64_t responderTempPublicKeyLen, const uint8_t* responderId, uint64_t responderIdLen,
                                uint16_t* keyHandle) override;
    // A container's signing or encryption public key, ECC or RSA (its slot
    // follows the agreement operations).
    uint32_t exportPublicKey(void* handle, const _cosDeviceContext* settings, uint16_t appId, uint16_t containerId,
                             uint8_t keySelector, uint8_t* eccFlag, uint32_t* bits, uint8_t* publicKey,
                             uint64_t* publicKeyLen) override;

    // Session keys.
    // (session-key block)
    // (SKFAPI_KeyBase_SessionKeys.cpp)
    uint32_t importSessionKey(void* handle, const _cosDeviceContext* settings, uint16_t appId, uint16_t containerId,
                              uint32_t algId, uint8_t eccFlag, uint32_t bits, const uint8_t* wrappedKey,
                              uint64_t wrappedKeyLen, uint16_t* keyHandle) override;
    uint32_t importSymmKey(void* handle, const _cosDeviceContext* settings, uint16_t appId, uint16_t containerId,
                           uint32_t algId, const uint8_t* key, uint64_t keyLen, uint16_t* keyHandle) override;
    uint32_t setSymmKey(void* handle, const _cosDeviceContext* settings, uint16_t appId, uint16_t containerId,
                        uint32_t algId, const uint8_t* key, uint64_t keyLen, uint16_t* keyHandle) override;
    uint32_t destroySessionKey(void* handle, const _cosDeviceContext* settings, uint16_t appId, uint16_t containerId,
                               uint16_t keyHandle) override;

    // Ciphers.
    // (cipher block)
    // (SKFAPI_KeyBase_Ciphers.cpp)
    // A data command of a cipher or MAC run: which arguments it needs and
    // whether its reply data go out under the output-buffer rule.
    struct RunStep {
        uint8_t ins;
        std::optional<uint64_t> le;
        bool dataRequired;
        bool replyOut;
    };
    uint32_t encryptInit(void* handle, const _cosDeviceContext* settings, uint16_t appId, uint16_t containerId,
                         uint16_t keyHandle, uint32_t algId, const uint8_t* iv, uint64_t ivLen, uint32_t padding,
                         uint32_t feedbackBits) override;
    uint32_t encrypt(void* handle, const _cosDeviceContext* settings, uint16_t appId, uint16_t containerId,
                     uint16_t keyHandle, const uint8_t* in, uint64_t inLen, uint8_t* out, uint64_t* outLen) override;
    uint32_t encryptUpdate(void* handle, const _cosDeviceContext* settings, uint16_t appId, uint16_t containerId,
                           uint16_t keyHandle, const uint8_t* in, uint64_t inLen, uint8_t* out,
                           uint64_t* outLen) override;
    uint32_t encryptFinal(void* handle, const _cosDeviceContext* settings, uint16_t appId, uint16_t containerId,
                          uint16_t keyHandle, const uint8_t* in, uint64_t inLen, uint8_t* out,
                          uint64_t* outLen) override;
    uint32_t decryptInit(void* handle, const _cosDeviceContext* settings, uint16_t appId, uint16_t containerId,
                         uint16_t keyHandle, uint32_t algId, const uint8_t* iv, uint64_t ivLen, uint32_t padding,
                         uint32_t feedbackBits) override;
    uint32_t decrypt(void* handle, const _cosDeviceContext* settings, uint16_t appId, uint16_t containerId,
                     uint16_t keyHandle, const uint8_t* in, uint64_t inLen, uint8_t* out, uint64_t* outLen) override;
    uint32_t decryptUpdate(void* handle, const _cosDeviceContext* settings, uint16_t appId, uint16_t containerId,
                           uint16_t keyHandle, const uint8_t* in, uint64_t inLen, uint8_t* out,
                           uint64_t* outLen) override;
    uint32_t decryptFinal(void* handle, const _cosDeviceContext* settings, uint16_t appId, uint16_t containerId,
                          uint16_t keyHandle, const uint8_t* in, uint64_t inLen, uint8_t* out,
                          uint64_t* outLen) override;

    // Digests.
    // (digest block)
    // (SKFAPI_KeyBase_Digests.cpp)
    uint32_t digestInit(void* handle, const _cosDeviceContext* settings, uint32_t algId, uint32_t pubKeyBits,
                        const uint8_t* pubKey, uint64_t pubKeyLen, const uint8_t* signerId,
                        uint64_t signerIdLen) override;
    uint32_t digest(void* handle, const _cosDeviceContext* settings, uint32_t algId, const uint8_t* data,
                    uint64_t dataLen, uint8_t* out, uint64_t* outLen) override;
    uint32_t digestUpdate(void* handle, const _cosDeviceContext* settings, const uint8_t* data,
                          uint64_t dataLen) override;
    uint32_t digestFinal(void* handle, const _cosDeviceContext* settings, uint32_t algId, const uint8_t* data,
                         uint64_t dataLen, uint8_t* out, uint64_t* outLen) override;

    // MACs.
    // (mac block)
    // (SKFAPI_KeyBase_Macs.cpp)
    uint32_t macInit(void* handle, const _cosDeviceContext* settings, uint16_t appId, uint16_t containerId,
                     uint16_t keyHandle, uint32_t algId, const uint8_t* iv, uint64_t ivLen, uint32_t padding,
                     uint32_t feedbackBits) override;
    uint32_t mac(void* handle, const _cosDeviceContext* settings, uint16_t appId, uint16_t containerId,
                 uint16_t keyHandle, const uint8_t* data, uint64_t dataLen, uint8_t* out, uint64_t* outLen) override;
    uint32_t macUpdate(void* handle, const _cosDeviceContext* settings, uint16_t appId, uint16_t containerId,
                       uint16_t keyHandle, const uint8_t* data, uint64_t dataLen) override;
    uint32_t macFinal(void* handle, const _cosDeviceContext* settings, uint16_t appId, uint16_t containerId,
                      uint16_t keyHandle, const uint8_t* data, uint64_t dataLen, uint8_t* out,
                      uint64_t* outLen) override;

    // RSA.
    // (rsa block)
    // (SKFAPI_KeyBase_Rsa.cpp)
    uint32_t genExtRSAKey(void* handle, const _cosDeviceContext* settings, uint16_t bits,
                          _COSAPI_SKF_RSAPRIVATEKEYBLOB* key) override;
    uint32_t genRSAKeyPair(void* handle, const _cosDeviceContext* settings, uint16_t appId, uint16_t containerId,
                           uint16_t bits, uint8_t* out, uint64_t* outLen) override;
    uint32_t importRSAKeyPair(void* handle, const _cosDeviceContext* settings, uint16_t appId, uint16_t containerId,
                              uint32_t algId, const uint8_t* wrappedKey, uint32_t wrappedKeyLen, uint32_t bits,
                              const uint8_t* encryptedKey, uint32_t encryptedKeyLen) override;
    uint32_t RSASignData(void* handle, const _cosDeviceContext* settings, uint16_t appId, uint16_t containerId,
                         uint8_t flag, uint32_t hashAlg, const uint8_t* data, uint64_t dataLen, uint8_t* out,
                         uint64_t* outLen) override;
    uint32_t RSAVerify(void* handle, const _cosDeviceContext* settings, uint8_t flag, uint32_t hashAlg, uint32_t bits,
                       const uint8_t* pubKey, uint64_t pubKeyLen, const uint8_t* data, uint64_t dataLen,
                       const uint8_t* signature, uint64_t signatureLen) override;
    uint32_t RSAExportSessionKey(void* handle, const _cosDeviceContext* settings, uint16_t appId, uint16_t containerId,
                                 uint32_t algId, uint32_t bits, const uint8_t* pubKey, uint64_t pubKeyLen, uint8_t* out,
                                 uint64_t* outLen, uint16_t* keyHandle) override;
    uint32_t RSAExportSessionKeyEx(void* handle, const _cosDeviceContext* settings, uint16_t appId,
                                   uint16_t containerId, uint16_t keyHandle, uint32_t bits, const uint8_t* pubKey,
                                   uint64_t pubKeyLen, uint8_t* out, uint64_t* outLen) override;
    uint32_t extRSAPubKeyOperation(void* handle, const _cosDeviceContext* settings, uint32_t bits,
                                   const uint8_t* pubKey, uint64_t pubKeyLen, const uint8_t* in, uint64_t inLen,
                                   uint8_t* out, uint64_t* outLen) override;
    uint32_t extRSAPriKeyOperation(void* handle, const _cosDeviceContext* settings,
                                   const _COSAPI_SKF_RSAPRIVATEKEYBLOB* key, const uint8_t* in, uint64_t inLen,
                                   uint8_t* out, uint64_t* outLen) override;

    // Raw pass-through (SKFAPI_KeyBase.cpp).
    uint32_t sendCommand(void* handle, const _cosDeviceContext* settings, const uint8_t* request, uint64_t requestLen,
                         uint8_t* reply, uint64_t* replyLen) override;

protected:
    // One command APDU. With data the case is 3 (4 with Le), without 1 (2
    // with Le); Le 0 goes as 00 00.
    struct Command {
        uint8_t cla = 0x80;
        uint8_t ins = 0;
        uint8_t p1 = 0;
        uint8_t p2 = 0;
        const uint8_t* data = nullptr;  // null: no data field
        uint64_t lc = 0;
        std::optional<uint64_t> le;
        // Whether the reply set gets its buffer; without it only the status
        // word and the reply length come back.
        bool replyData = false;
    };
    struct Reply {
        std::vector<uint8_t> data;  // without the status bytes
        uint16_t sw = 0;
    };

    SKFAPI_KeyBase();

    // The transport, then the private block.
    uint32_t checkObjects() const;

    // Composes, exchanges and maps the status word; 0 with the reply data
    // in reply. The exchange's code and the status code pass unchanged.
    uint32_t transmit(void* handle, const _cosDeviceContext* settings, const Command& command, Reply* reply);
    // transmit() of a command with data whose reply is its status word alone.
    uint32_t transmitData(void* handle, const _cosDeviceContext* settings, uint8_t cla, uint8_t ins, uint8_t p2,
                          const uint8_t* data, uint64_t lc);

    // Hands n reply bytes out: a null buffer takes the length only, a
    // capacity below n is BUFFER_TOO_SMALL with the length left as given.
    static uint32_t handOut(const uint8_t* data, uint64_t n, uint8_t* out, uint64_t* outLen);
    // The same for the application and file lists, where an empty list goes
    // out as one 0 byte (SKFAPI_KeyBase_Apps.cpp).
    static uint32_t handOutList(const std::vector<uint8_t>& list, uint8_t* out, uint64_t* outLen);

    // The binding.
    virtual bool hasTransport() const = 0;
    // One exchange of request and reply through the binding's exchange
    // object, with its protocol parameters fresh for this command.
    virtual uint32_t exchange(void* handle, const _cosDeviceContext* settings, const CmdSet* request,
                              CmdSet* reply) = 0;

    // The request and reply sets of one APDU in the binding's command set.
    class ApduSets {
    public:
        virtual ~ApduSets() = default;
        virtual CmdSet& requestSet() = 0;
        virtual ApduCommand& request() = 0;
        virtual CmdSet& replySet() = 0;
        virtual uint16_t sw() const = 0;
    };
    template <class Set>
    class ApduSetsOf : public ApduSets {
    public:
        CmdSet& requestSet() override { return m_request; }
        ApduCommand& request() override { return m_request; }
        CmdSet& replySet() override { return m_reply; }
        uint16_t sw() const override { return m_reply.m_sw; }

    private:
        Set m_request;
        Set m_reply;
    };
    // Extended APDUs (CmdSet_UKeyEx) unless the binding carries them otherwise.
    virtual std::unique_ptr<ApduSets> newApduSets() const;
    // transmit() up to the status word: on 0 *sets hold the reply.
    uint32_t exchangeApdu(void* handle, const _cosDeviceContext* settings, const Command& command,
                          std::unique_ptr<ApduSets>* sets);

    // Shared by the session-key, cipher, MAC and RSA operations.
    // A command that creates a session key (the data field is wiped after
    // the exchange); the key's handle from the first two reply bytes.
    uint32_t sendKeyCommand(void* handle, const _cosDeviceContext* settings, uint8_t ins, std::optional<uint64_t> le,
                            std::vector<uint8_t>& fields, uint16_t* keyHandle);
    uint32_t sendPlainKey(void* handle, const _cosDeviceContext* settings, uint8_t ins, bool lengthField,
                          uint16_t appId, uint16_t containerId, uint32_t algId, const uint8_t* key, uint64_t keyLen,
                          uint16_t* keyHandle);
    // The init command of a cipher or MAC run: the run's ids, then the cipher
    // parameter fields.
    uint32_t sendRunInit(void* handle, const _cosDeviceContext* settings, uint8_t ins, uint16_t appId,
                         uint16_t containerId, uint16_t keyHandle, uint32_t algId, const uint8_t* iv, uint64_t ivLen,
                         uint32_t padding, uint32_t feedbackBits);
    // One later command of a run (RunStep): the run's ids, then the data
    // (none when data is null).
    uint32_t sendRunStep(void* handle, const _cosDeviceContext* settings, const RunStep& step, uint16_t appId,
                         uint16_t containerId, uint16_t keyHandle, const uint8_t* data, uint64_t dataLen, uint8_t* out,
                         uint64_t* outLen);
    // digest and digestFinal after their pointer checks.
    uint32_t sendDigestEnd(void* handle, const _cosDeviceContext* settings, uint8_t ins, uint32_t algId,
                           const uint8_t* data, uint64_t dataLen, uint8_t* out, uint64_t* outLen);
    // A command whose whole reply data go out under the output-buffer rule,
    // straight from the reply set, whose buffer is wiped when it goes: the
    // data may be plaintext or a private-key result.
    uint32_t sendAndHandOut(void* handle, const _cosDeviceContext* settings, const Command& command, uint8_t* out,
                            uint64_t* outLen);
    // A command of class 80 carrying fields: with Le (0 asks for all the key
    // has) the reply data are read (case 4), without it only the status word
    // counts (case 3).
    uint32_t transmitFields(void* handle, const _cosDeviceContext* settings, uint8_t ins, uint8_t p1,
                            const skf::Fields& fields, std::optional<uint64_t> le, Reply* reply);

private:
    // Creating and opening a container differ only in INS
    // (SKFAPI_KeyBase_Containers.cpp).
    uint32_t containerByName(void* handle, const _cosDeviceContext* settings, uint8_t ins, uint16_t appId,
                             const uint8_t* name, uint64_t nameLen, uint16_t* containerId);

    std::unique_ptr<uint8_t> m_private;
};
