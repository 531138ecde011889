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

    // ECC key pairs, signatures, session-key export, external operations.
    // (ecc block)

    // SM2 key agreement.
    // (agreement block)

    // Session keys.
    // (session-key block)

    // Ciphers.
    // (cipher block)

    // Digests.
    // (digest block)

    // MACs.
    // (mac block)

    // RSA.
    // (rsa block)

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

private:
    // Creating and opening a container differ only in INS
    // (SKFAPI_KeyBase_Containers.cpp).
    uint32_t containerByName(void* handle, const _cosDeviceContext* settings, uint8_t ins, uint16_t appId,
                             const uint8_t* name, uint64_t nameLen, uint16_t* containerId);

    std::unique_ptr<uint8_t> m_private;
};
