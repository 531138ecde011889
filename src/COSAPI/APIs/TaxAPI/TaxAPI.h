// The tax family: the security commands of a tax-control disk (challenges,
// keys, internal and external authentication, opening the disk, the
// authentication state and the work mode). Family objects are owned by the
// device's COSInstance and deleted through this interface. Every operation
// takes the transport handle of the connection and the caller's settings
// (may be null) first; an operation a class does not override answers
// NOT_SUPPORTED.
#pragma once

#include <cstddef>
#include <cstdint>

#include "COSCommon.h"
#include "DeviceIo/DeviceContext.h"

class TaxAPI {
public:
    virtual ~TaxAPI() = 0;

    // len bytes of a fresh challenge into out.
    virtual uint32_t getChallenge(void* handle, const _cosDeviceContext* settings, uint8_t* out, size_t len);
    virtual uint32_t initKey(void* handle, const _cosDeviceContext* settings, const uint8_t* keyBlock,
                             size_t keyBlockLen);
    virtual uint32_t importManagePubKey(void* handle, const _cosDeviceContext* settings, const uint8_t* pubKey,
                                        size_t pubKeyLen);
    // *outLen: the capacity of out in, the reply's length out.
    virtual uint32_t readProtectPubKey(void* handle, const _cosDeviceContext* settings, uint8_t* out,
                                       size_t* outLen);
    virtual uint32_t exportKeys(void* handle, const _cosDeviceContext* settings, uint8_t index, uint8_t* out,
                                size_t* outLen);
    virtual uint32_t internalAuth(void* handle, const _cosDeviceContext* settings, const uint8_t* in, size_t inLen,
                                  uint8_t* out, size_t* outLen);
    virtual uint32_t openDiskOnline(void* handle, const _cosDeviceContext* settings, const uint8_t* in,
                                    size_t inLen, uint8_t* out, size_t* outLen);
    virtual uint32_t openDiskOffline(void* handle, const _cosDeviceContext* settings, const uint8_t* in,
                                     size_t inLen, uint8_t* out, size_t* outLen);
    virtual uint32_t externalAuth(void* handle, const _cosDeviceContext* settings, uint8_t authType,
                                  const uint8_t* data1, size_t data1Len, const uint8_t* data2, size_t data2Len);
    virtual uint32_t getAuthState(void* handle, const _cosDeviceContext* settings, uint32_t which, uint32_t* state);
    virtual uint32_t clearAuthState(void* handle, const _cosDeviceContext* settings);
    virtual uint32_t setWorkMode(void* handle, const _cosDeviceContext* settings, uint8_t mode);
    virtual uint32_t getWorkMode(void* handle, const _cosDeviceContext* settings, uint8_t* mode);
};

inline TaxAPI::~TaxAPI() = default;
