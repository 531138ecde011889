// The banking TF-card family: key pairs, main and work keys, encryption with
// work keys and the certificate store of a bank's TF card. Every operation
// that a device's class does not override answers NOT_SUPPORTED.
// Family objects are owned by the device's COSInstance and deleted through
// this interface.
#pragma once

#include <array>
#include <cstdint>

#include "COSCommon.h"
#include "DeviceIo/DeviceContext.h"

class WJETAPI {
public:
    virtual ~WJETAPI() = 0;

    virtual uint32_t getKeyID(void*, const _cosDeviceContext*, uint32_t /*keyNo*/, uint8_t* /*out*/,
                              uint32_t* /*outLen*/) {
        return NOT_SUPPORTED;
    }
    // The card's two state bytes of the key, in the order received.
    virtual uint32_t keyLoaded(void*, const _cosDeviceContext*, uint32_t /*keyNo*/,
                               std::array<uint8_t, 2>* /*state*/) {
        return NOT_SUPPORTED;
    }
    virtual uint32_t genKeyPair(void*, const _cosDeviceContext*, uint32_t /*keyNo*/, uint32_t /*alg*/,
                                uint32_t /*bits*/) {
        return NOT_SUPPORTED;
    }
    virtual uint32_t exportPubKey(void*, const _cosDeviceContext*, uint32_t /*keyNo*/, uint8_t* /*out*/,
                                  uint32_t* /*outLen*/) {
        return NOT_SUPPORTED;
    }
    virtual uint32_t importMainKey(void*, const _cosDeviceContext*, const uint8_t* /*keyId*/,
                                   const uint8_t* /*keyData*/, uint32_t /*keyDataLen*/, uint32_t /*keyLen*/,
                                   uint32_t /*alg*/) {
        return NOT_SUPPORTED;
    }
    virtual uint32_t importWorkKey(void*, const _cosDeviceContext*, const uint8_t* /*keyId*/,
                                   const uint8_t* /*keyData*/, uint32_t /*keyDataLen*/, uint32_t /*keyLen*/,
                                   uint32_t /*alg*/, uint8_t /*extra1*/, uint8_t /*extra2*/) {
        return NOT_SUPPORTED;
    }
    virtual uint32_t encryptWithWorkKey(void*, const _cosDeviceContext*, const uint8_t* /*in*/, uint32_t /*inLen*/,
                                        const uint8_t* /*keyId*/, uint8_t* /*out*/, uint32_t* /*outLen*/) {
        return NOT_SUPPORTED;
    }
    virtual uint32_t decryptWithWorkKey(void*, const _cosDeviceContext*, const uint8_t* /*in*/, uint32_t /*inLen*/,
                                        const uint8_t* /*keyId*/, uint8_t* /*out*/, uint32_t* /*outLen*/) {
        return NOT_SUPPORTED;
    }
    virtual uint32_t destroySEKey(void*, const _cosDeviceContext*) { return NOT_SUPPORTED; }
    virtual uint32_t whoAmI(void*, const _cosDeviceContext*, uint8_t* /*out*/, uint32_t* /*outLen*/) {
        return NOT_SUPPORTED;
    }
    virtual uint32_t getFlashID(void*, const _cosDeviceContext*, uint8_t* /*out*/, uint32_t* /*outLen*/) {
        return NOT_SUPPORTED;
    }
    virtual uint32_t writeCert(void*, const _cosDeviceContext*, uint32_t /*certId*/, const uint8_t* /*cert*/,
                               uint32_t /*certLen*/) {
        return NOT_SUPPORTED;
    }
    virtual uint32_t deleteCert(void*, const _cosDeviceContext*, uint32_t /*certId*/) { return NOT_SUPPORTED; }
    virtual uint32_t readCert(void*, const _cosDeviceContext*, uint32_t /*certId*/, uint8_t* /*out*/,
                              uint32_t* /*outLen*/) {
        return NOT_SUPPORTED;
    }
    virtual uint32_t getFreeSpaceSize(void*, const _cosDeviceContext*, uint32_t* /*size*/) { return NOT_SUPPORTED; }
    virtual uint32_t deleteAllCerts(void*, const _cosDeviceContext*) { return NOT_SUPPORTED; }
};

inline WJETAPI::~WJETAPI() = default;
