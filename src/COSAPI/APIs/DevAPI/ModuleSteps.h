// The steps the device-management classes of both fingerprint module
// families (the vendor-class USB modules and the serial modules) take alike:
// reading the module's replies into the caller's records and keeping the
// link's session key and IV. Each class sends its own commands; these steps
// only judge and store what came back.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "COSAPI_Types.h"
#include "COSCommon.h"

class BaseAPIEx;
class COSFeature_FPModule;

class ModuleSteps {
public:
    // The 0xA1 module information group's fields named in mask, from a reply
    // already checked to hold the module information's bytes. Without
    // recordsFromModule the record count and first index are the fixed ones.
    static void readModuleInfo(const uint8_t *reply, uint32_t mask, bool recordsFromModule, uint32_t maxRecordCount,
                               uint32_t startEnrollIndex, _COSAPI_DevInfo *info);
    // The product information reply's product id; a short reply:
    // RECEIVE_DATA_INVALID.
    static uint32_t readProductId(const uint8_t *reply, size_t length, _COSAPI_DevInfo *info);
    // The firmware version reply as a NUL-terminated text; one too long for
    // the record: RECEIVE_DATA_INVALID.
    static uint32_t readFirmwareVersion(const uint8_t *reply, size_t length, _COSAPI_DevInfo *info);

    // Sets the module's feature flags from its state word and serial number
    // and stores them in the exchange.
    static uint32_t storeFeatures(BaseAPIEx *baseAPI, COSFeature_FPModule *feature, _COSAPI_COSTYPE cosType,
                                  const _COSAPI_DevInfo &identity);
    // Keeps the set-up reply as the link's IV. The module frame encrypts with
    // the first 16 bytes of the IV: a reply of any other size would leave old
    // bytes in use, so it is RECEIVE_DATA_INVALID.
    static uint32_t storeSetUpIv(BaseAPIEx *baseAPI, const uint8_t *iv, size_t length);

    // The session key encrypted to the module's public key, as the module
    // takes it.
    static uint32_t wrapSessionKey(const uint8_t *key, size_t length, std::unique_ptr<uint8_t[]> *cipher,
                                   uint32_t *cipherLength);
    // Keeps the key the module accepted and puts it in force.
    static uint32_t storeSessionKey(BaseAPIEx *baseAPI, const uint8_t *key, size_t length);

    // A reply handed to the caller: out null gives the length in *outLength;
    // a smaller *outLength: BUFFER_TOO_SMALL with *outLength kept.
    static uint32_t copyOut(const uint8_t *reply, size_t replyLength, uint8_t *out, size_t *outLength);
};
