// The device-management family as the library interface sees it. Each device
// kind implements it with a DevAPI_<DeviceKind> class; an operation a class
// does not override answers "NOT_SUPPORTED", except set-up after connecting
// (nothing to do) and tear-down before disconnecting (closes the transport).
//
// Every operation but getSupportedDevInfo takes the transport handle of the
// connection (a DeviceIoHandle, held untyped) and the caller's settings (may
// be null). Where a device class once read a variable argument list, the
// operation takes the same values, in the same order, as typed arguments.
#pragma once

#include <cstddef>
#include <cstdint>

#include "COSAPI_Types.h"
#include "COSCommon.h"
#include "DeviceIo/DeviceContext.h"

// Target of a firmware update or loader switch.
constexpr int COS_TARGET_FPMODULE = 1;
constexpr int COS_TARGET_DISK = 2;

class DevAPI {
public:
    virtual ~DevAPI() = default;

    // Mask of the _COSAPI_DevInfo groups the class fills.
    virtual uint32_t getSupportedDevInfo(uint32_t* mask) = 0;
    // Fills the group of every asked bit; a bit outside the supported mask
    // gives "NOT_SUPPORTED".
    virtual uint32_t getDeviceInfo(void* handle, const _cosDeviceContext* settings, uint32_t mask,
                                   _COSAPI_DevInfo* info) = 0;
    virtual uint32_t formatDevice(void* handle, const _cosDeviceContext* settings, uint8_t option, const uint8_t* data,
                                  size_t length);
    virtual uint32_t signWithSM2(void* handle, const _cosDeviceContext* settings, const uint8_t* data, size_t length,
                                 uint8_t* signature, size_t* signatureLength);
    // Set-up right after the transport connection is opened; the name is the
    // enumerated device name (512 bytes).
    virtual uint32_t initdevice(void* handle, const _cosDeviceContext* settings, const uint8_t* deviceName,
                                size_t length);
    // Tear-down before the context is freed. Returns 0 exactly when the
    // transport connection has been closed; on any failure the connection is
    // still open and the caller closes it.
    virtual uint32_t uninitdevice(void* handle, const _cosDeviceContext* settings);
    virtual uint32_t clearCOS(void* handle, const _cosDeviceContext* settings);
    virtual uint32_t downloadCOS(void* handle, const _cosDeviceContext* settings, const uint8_t* image, size_t length,
                                 COSAPI_ProgressCallback callback, void* callbackData);
    // tag: COS_TARGET_FPMODULE or COS_TARGET_DISK; a class refuses a tag it
    // does not serve with "ARGUMENTBAD" before sending anything.
    virtual uint32_t updateCOS(void* handle, const _cosDeviceContext* settings, const uint8_t* image, size_t length,
                               COSAPI_ProgressCallback callback, void* callbackData, int tag);
    virtual uint32_t toLoader(void* handle, const _cosDeviceContext* settings, uintptr_t value1, uintptr_t value2,
                              int tag);
    virtual uint32_t getChallenge(void* handle, const _cosDeviceContext* settings, uint8_t* out, size_t* length);
    virtual uint32_t externalAuth(void* handle, const _cosDeviceContext* settings, size_t keyIndex);
    virtual uint32_t writeISO(void* handle, const _cosDeviceContext* settings, size_t offset, const uint8_t* data,
                              size_t length);
    virtual uint32_t readISO(void* handle, const _cosDeviceContext* settings, size_t offset, uint8_t* out,
                             size_t* length);
    virtual uint32_t writeSN(void* handle, const _cosDeviceContext* settings, const uint8_t* serialNumber,
                             size_t length);
    virtual uint32_t switchSerialParameter(void* handle, const _cosDeviceContext* settings, uint32_t baudRate,
                                           uint8_t flowControl, uint8_t dataBits, uint8_t parity, uint8_t stopBits);
    virtual uint32_t setCommCryptKey(void* handle, const _cosDeviceContext* settings, const uint8_t* key,
                                     size_t length);
    virtual uint32_t importCommCryptKey(void* handle, const _cosDeviceContext* settings, const uint8_t* keyBlob,
                                        size_t length);
    virtual uint32_t sendCommand(void* handle, const _cosDeviceContext* settings, const uint8_t* in, size_t inLength,
                                 uint8_t* out, size_t* outLength);
    virtual uint32_t sendCommandEx(void* handle, const _cosDeviceContext* settings, _COSAPI_CMDSET_TYPE type,
                                   const uint8_t* in, size_t inLength, uint8_t* out, size_t* outLength);
    virtual uint32_t shuffle(void* handle, const _cosDeviceContext* settings);
    virtual uint32_t setUSBSelectiveSuspend(void* handle, const _cosDeviceContext* settings, size_t idleValue);
};
