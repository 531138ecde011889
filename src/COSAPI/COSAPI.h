// The device library's interface. A caller enumerates the attached devices
// as (COS type, device name) pairs, connects to one and receives a context,
// passes that context to every further call, and disconnects, which frees it.
// Every call returns a COSReturnCode (0 for success), with two exceptions
// told where they are declared: the fingerprint list calls of the
// match-on-chip modules answer a room too short with 0xFFFFFFFF instead of
// BUFFER_TOO_SMALL, and the verification polls of those modules write one
// result whatever room the count gives. Settings may be null everywhere,
// standing for all-zero settings.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "COSAPI_Types.h"
#include "COSReturnCode.h"
#include "DeviceIo/DeviceContextRecords.h"
#include "DeviceIo/DeviceIoDispatch.h"

// The library's own bundle of a device's objects; a caller never looks inside.
#ifdef __cplusplus
class COSInstance;
#else
typedef struct COSInstance COSInstance;
#endif

// One enumerated device.
typedef struct _COSAPI_ENUM_ELEMENT {
    _COSAPI_COSTYPE cosType;          // the COS type under which the device is offered
    char devName[kDeviceIoPathSize];  // the transport's device name, NUL-terminated
} _COSAPI_ENUM_ELEMENT;

// The context of one connection; callers only pass it on.
typedef struct _COSAPIContext {
    void* handle;           // the transport connection (a DeviceIoHandle)
    COSInstance* instance;  // the device's exchange and family objects, owned
    _COSAPI_COSTYPE cosType;
} _COSAPIContext;

#ifdef __cplusplus
extern "C" {
#endif

// Library-wide trace switch of the exchange objects; only the low byte counts.
uint32_t COSAPI_SetLibraryConfigure(int configure);

// *count: capacity of elements on entry; elements written (or needed) on
// return. With elements null only the needed number is returned. A device is
// listed once per COS type its device type stands for.
uint32_t COSAPI_EnumDevice(const _cosDeviceContext* settings, _COSAPI_ENUM_ELEMENT* elements, size_t* count);
// A failed connection leaves nothing behind: no context, no open transport.
uint32_t COSAPI_Connect(const _COSAPI_ENUM_ELEMENT* element, const _cosDeviceContext* settings, _COSAPIContext** out);
// Frees the context in every case where it is not null.
uint32_t COSAPI_DisConnect(_COSAPIContext* ctx, const _cosDeviceContext* settings);
uint32_t COSAPI_DevTypeFromCOSType(_COSAPI_COSTYPE cosType, _DEV_DEVTYPE* out);
// list, when given, must have room for kCOSTypesPerDevTypeMax entries.
uint32_t COSAPI_COSTypesFromDevType(_DEV_DEVTYPE devType, _COSAPI_COSTYPE* list, size_t* count);

// Device management.
uint32_t COSAPI_GetDeviceInfo(_COSAPIContext* ctx, const _cosDeviceContext* settings, uint32_t mask,
                              _COSAPI_DevInfo* info);
uint32_t COSAPI_FormatDevice(_COSAPIContext* ctx, const _cosDeviceContext* settings, uint8_t option,
                             const uint8_t* data, size_t length);
uint32_t COSAPI_SignWithSM2(_COSAPIContext* ctx, const _cosDeviceContext* settings, const uint8_t* data,
                            size_t length, uint8_t* signature, size_t* signatureLength);
uint32_t COSAPI_SetCommCryptKey(_COSAPIContext* ctx, const _cosDeviceContext* settings, const uint8_t* key,
                                size_t length);
uint32_t COSAPI_ImportCommCryptKey(_COSAPIContext* ctx, const _cosDeviceContext* settings, const uint8_t* keyBlob,
                                   size_t length);
uint32_t COSAPI_SwitchSerialParameter(_COSAPIContext* ctx, const _cosDeviceContext* settings, uint32_t baudRate,
                                      uint8_t flowControl, uint8_t dataBits, uint8_t parity, uint8_t stopBits);
uint32_t COSAPI_SendCommand(_COSAPIContext* ctx, const _cosDeviceContext* settings, const uint8_t* in,
                            size_t inLength, uint8_t* out, size_t* outLength);
uint32_t COSAPI_SendCommandEx(_COSAPIContext* ctx, const _cosDeviceContext* settings, _COSAPI_CMDSET_TYPE type,
                              const uint8_t* in, size_t inLength, uint8_t* out, size_t* outLength);
uint32_t COSAPI_Shuffle(_COSAPIContext* ctx, const _cosDeviceContext* settings);
uint32_t COSAPI_SetUSBSelectiveSuspend(_COSAPIContext* ctx, const _cosDeviceContext* settings, size_t idleValue);
uint32_t COSAPI_FPModule_UpdateCOS(_COSAPIContext* ctx, const _cosDeviceContext* settings, const uint8_t* image,
                                   size_t length, COSAPI_ProgressCallback callback, void* callbackData);
uint32_t COSAPI_FPModule_ToLoader(_COSAPIContext* ctx, const _cosDeviceContext* settings, uintptr_t value1,
                                  uintptr_t value2);
uint32_t COSAPI_FPModule_DownloadCOS(_COSAPIContext* ctx, const _cosDeviceContext* settings, const uint8_t* image,
                                     size_t length, COSAPI_ProgressCallback callback, void* callbackData);
uint32_t COSAPI_FPModule_ClearCOS(_COSAPIContext* ctx, const _cosDeviceContext* settings);
uint32_t COSAPI_FPModule_WriteSN(_COSAPIContext* ctx, const _cosDeviceContext* settings, const uint8_t* serialNumber,
                                 size_t length);
uint32_t COSAPI_FPModule_GetChallenge(_COSAPIContext* ctx, const _cosDeviceContext* settings, uint8_t* out,
                                      size_t* length);

// PINs.
uint32_t COSAPI_InitPIN(_COSAPIContext* ctx, const _cosDeviceContext* settings, uint8_t pinType, const uint8_t* pin,
                        size_t length);
uint32_t COSAPI_VerifyPIN(_COSAPIContext* ctx, const _cosDeviceContext* settings, uint8_t pinType,
                          const uint8_t* pin, size_t length);
uint32_t COSAPI_ChangePIN(_COSAPIContext* ctx, const _cosDeviceContext* settings, uint8_t pinType,
                          const uint8_t* oldPin, size_t oldLength, const uint8_t* newPin, size_t newLength);
uint32_t COSAPI_GetRetryCount(_COSAPIContext* ctx, const _cosDeviceContext* settings, uint8_t pinType,
                              size_t* count);
uint32_t COSAPI_GetPINInitState(_COSAPIContext* ctx, const _cosDeviceContext* settings, uint8_t pinType,
                                uint8_t* state);
uint32_t COSAPI_ClearPINState(_COSAPIContext* ctx, const _cosDeviceContext* settings, uint8_t pinType);
uint32_t COSAPI_GetPINVerifyState(_COSAPIContext* ctx, const _cosDeviceContext* settings, uint8_t pinType,
                                  uint8_t* state);

// Fingerprints.
uint32_t COSAPI_EnrollFP(_COSAPIContext* ctx, const _cosDeviceContext* settings,
                         const _COSAPI_EnrollFPMessage* message);
uint32_t COSAPI_GetEnrollFPStateEx(_COSAPIContext* ctx, const _cosDeviceContext* settings,
                                   const _COSAPI_GetFPStatusParam* param, _COSAPI_FPRecord* record);
uint32_t COSAPI_GetEnrollFPState(_COSAPIContext* ctx, const _cosDeviceContext* settings, _COSAPI_FPRecord* record);
uint32_t COSAPI_VerifyFP(_COSAPIContext* ctx, const _cosDeviceContext* settings,
                         const _COSAPI_VerifyFPMessage* message);
// *count: room in results on entry; results written (or found) on return;
// a room shorter than the matches gives BUFFER_TOO_SMALL and the number.
// Exception: a match-on-chip module's match fills results[0] whatever *count
// says on entry, 0 included, and sets *count to 1, so results, when given,
// must have room for one.
uint32_t COSAPI_GetVerifyFPStateEx(_COSAPIContext* ctx, const _cosDeviceContext* settings,
                                   const _COSAPI_GetFPStatusParam* param, _COSAPI_VerifyFPResult* results,
                                   size_t* count);
// COSAPI_GetVerifyFPStateEx without a status parameter, the same exception.
uint32_t COSAPI_GetVerifyFPState(_COSAPIContext* ctx, const _cosDeviceContext* settings,
                                 _COSAPI_VerifyFPResult* results, size_t* count);
// *count: room in records on entry; records written (or needed) on return;
// with records null only the needed number. A room shorter than the list
// gives BUFFER_TOO_SMALL, the needed number in *count and no record written.
// Exception: a match-on-chip module returns 0xFFFFFFFF, not a COSReturnCode,
// instead of BUFFER_TOO_SMALL, with the same count; a caller that grows its
// room and asks again checks for both.
uint32_t COSAPI_GetFPList(_COSAPIContext* ctx, const _cosDeviceContext* settings, _COSAPI_FPRecord* records,
                          size_t* count);
// As COSAPI_GetFPList, the same exception.
uint32_t COSAPI_GetFPList_BIOS(_COSAPIContext* ctx, const _cosDeviceContext* settings, _COSAPI_FPRecord* records,
                               size_t* count);
uint32_t COSAPI_AbortFP(_COSAPIContext* ctx, const _cosDeviceContext* settings);
// With records null it deletes every template on the device, whatever count
// says. A list of records is taken as each family can:
// - match-on-chip modules and fingerprint disks: the count records in order,
//   each checked when reached; the first failure ends the call with the
//   records before it already deleted;
// - Kolbrin keys (COS types 7 and 40): every record is checked first (a bad
//   one: ARGUMENTBAD, nothing deleted), then deleted in order as above;
// - the module key (COS type 16): exactly one index record (any other count:
//   ARGUMENTBAD);
// - SKF keys with fingers (COS types 9, 169, 193, 195, 196): exactly one
//   index record (any other count: NOT_SUPPORTED);
// - image modules and the SKF MOS key (COS type 140): NOT_SUPPORTED, records
//   null included;
// - every device without a fingerprint family: NOT_SUPPORTED, records null
//   included. These are the pure module cores, the lock modules (COS types
//   159 and 183), the plain serial module (142), every loader (the download
//   tool and the USB boot loader too), the SAFE-frame key (188, an SKF key),
//   the older HID keys (70), the e-wallets, the readers, the keyboards, the
//   Bluetooth printer, the mock-SPI bridge, and the disks without fingers
//   (Safe, Safe2, a fingerprint disk on its test firmware, the CCore TF card
//   and block disk).
uint32_t COSAPI_DeleteFP(_COSAPIContext* ctx, const _cosDeviceContext* settings, const _COSAPI_FPRecord* records,
                         size_t count);
uint32_t COSAPI_CalibrateFP(_COSAPIContext* ctx, const _cosDeviceContext* settings);
uint32_t COSAPI_IsFPRecordsEqual(_COSAPIContext* ctx, const _cosDeviceContext* settings, const _COSAPI_FPRecord* a,
                                 const _COSAPI_FPRecord* b);
uint32_t COSAPI_EnrollImage(_COSAPIContext* ctx, const _cosDeviceContext* settings);
uint32_t COSAPI_GetSensorImage(_COSAPIContext* ctx, const _cosDeviceContext* settings, uint8_t imageType,
                               uint8_t* buffer, size_t* length);
uint32_t COSAPI_GetEnrollFPData(_COSAPIContext* ctx, const _cosDeviceContext* settings, uint8_t* buffer,
                                size_t* length);
uint32_t COSAPI_GetEnrollFPModule(_COSAPIContext* ctx, const _cosDeviceContext* settings, uint8_t* buffer,
                                  size_t* length);
uint32_t COSAPI_ImportFPData(_COSAPIContext* ctx, const _cosDeviceContext* settings, const uint8_t* data,
                             size_t length);
uint32_t COSAPI_ImportFPModule(_COSAPIContext* ctx, const _cosDeviceContext* settings, const uint8_t* data,
                               size_t length);
uint32_t COSAPI_WriteFPName(_COSAPIContext* ctx, const _cosDeviceContext* settings, const _COSAPI_FPRecord* record,
                            const char* name);
uint32_t COSAPI_ReadFPName(_COSAPIContext* ctx, const _cosDeviceContext* settings, const _COSAPI_FPRecord* record,
                           char* name, size_t* length);
uint32_t COSAPI_GetFPVerifyState(_COSAPIContext* ctx, const _cosDeviceContext* settings,
                                 const _COSAPI_FPRecord* record, uint8_t* state);
uint32_t COSAPI_SetFPSensorParam(_COSAPIContext* ctx, const _cosDeviceContext* settings,
                                 const _COSAPI_FPSensorParam* param);
uint32_t COSAPI_GetFPSensorParam(_COSAPIContext* ctx, const _cosDeviceContext* settings,
                                 _COSAPI_FPSensorParam* param);

// Steps of the secure device connection; checking the device's certificates
// and signatures is the caller's.
uint32_t COSAPI_SDCP_GetCertSizes(_COSAPIContext* ctx, const _cosDeviceContext* settings, size_t* size1,
                                  size_t* size2, size_t* size3);
uint32_t COSAPI_SDCP_ConnectSecure(_COSAPIContext* ctx, const _cosDeviceContext* settings,
                                   const _COSAPI_SDCP_Handshake_Host* host, _COSAPI_SDCP_Handshake_Device** device);
uint32_t COSAPI_SDCP_ReonnectSecure(_COSAPIContext* ctx, const _cosDeviceContext* settings,
                                    const _COSAPI_SDCP_Reconnect_Host* host, _COSAPI_SDCP_Reconnect_Device** device);
uint32_t COSAPI_SDCP_EnrollBegin(_COSAPIContext* ctx, const _cosDeviceContext* settings, _COSAPI_DATA_BLOB** nonce);
uint32_t COSAPI_SDCP_EnrollCommit(_COSAPIContext* ctx, const _cosDeviceContext* settings,
                                  const _COSAPI_DATA_BLOB* data);
uint32_t COSAPI_SDCP_EnrollDiscard(_COSAPIContext* ctx, const _cosDeviceContext* settings);
uint32_t COSAPI_SDCP_IdentifyConfirm(_COSAPIContext* ctx, const _cosDeviceContext* settings,
                                     const _COSAPI_DATA_BLOB* nonce, _COSAPI_DATA_BLOB** id, _COSAPI_DATA_BLOB** mac);
uint32_t COSAPI_SDCP_GetSecureFPList(_COSAPIContext* ctx, const _cosDeviceContext* settings,
                                     _COSAPI_SDCP_SecureFingerType type, _COSAPI_FPRecord* records, size_t* count);
uint32_t COSAPI_SDCP_SetCertProtect(_COSAPIContext* ctx, const _cosDeviceContext* settings, uint8_t flag);

#ifdef __cplusplus
}  // extern "C"
#endif
