// Records that cross the library interface and their creator and destroyer
// pairs. The device families build and read these records too, so like
// COSCommon.h this header may be included by every layer above the transports.
//
// Ownership: the bytes a record owns (`data` of a type-2 fingerprint record,
// `data` of a blob) are made with array new and released with array delete by
// the helpers below; arrays made by COSAPI_New* are released by the matching
// COSAPI_Delete*; blobs and secure-connection records are single objects made
// and released by their own helpers.
#pragma once

#include <stddef.h>
#include <stdint.h>
#ifndef __cplusplus
#include <stdbool.h>
#endif

#include "COSReturnCode.h"
#include "DeviceIo/CInterface.h"

// Names one device kind with one kind of firmware (user firmware and loader
// are different COS types).
typedef uint32_t _COSAPI_COSTYPE;

// Longest list of COS types of one device type (the serial modules').
COSAPI_CONSTANT(size_t, kCOSTypesPerDevTypeMax, 14);

// Fingerprint record types.
COSAPI_CONSTANT(int32_t, kFPRecordEmpty, 0);
COSAPI_CONSTANT(int32_t, kFPRecordIndex, 1);
COSAPI_CONSTANT(int32_t, kFPRecordData, 2);

typedef struct _COSAPI_FPRecord {
    int32_t type;  // kFPRecordEmpty, kFPRecordIndex or kFPRecordData
    union {
        uint64_t index;  // type 1: the template's place in the device
        uint8_t* data;   // type 2: the template's bytes, owned
    };
    uint64_t length;  // type 2: bytes at `data`
} _COSAPI_FPRecord;

typedef struct _COSAPI_EnrollFPMessage {
    _COSAPI_FPRecord record;  // the target; module classes require type 1
    uint64_t pressCount;
    bool option1;
    bool option2;
    bool option3;
} _COSAPI_EnrollFPMessage;

// Verification message kinds.
COSAPI_CONSTANT(int32_t, kVerifyFPMessageEmpty, 0);
COSAPI_CONSTANT(int32_t, kVerifyFPMessageRecord, 1);
COSAPI_CONSTANT(int32_t, kVerifyFPMessageList, 2);

// The two layouts are anonymous structures: standard C11, an extension that
// every C++ compiler of this platform takes.
#if defined(__cplusplus) && defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpedantic"
#endif
typedef struct _COSAPI_VerifyFPMessage {
    int32_t kind;  // selects which layout of the union is in use
    union {
        struct {
            _COSAPI_FPRecord record;  // owned by the message
            uint64_t verifyParam;
        };
        struct {
            _COSAPI_FPRecord* records;  // the caller's, not owned
            uint64_t recordCount;
        };
    };
} _COSAPI_VerifyFPMessage;
#if defined(__cplusplus) && defined(__GNUC__)
#pragma GCC diagnostic pop
#endif

typedef struct _COSAPI_VerifyFPResult {
    _COSAPI_FPRecord record;  // the caller sets `type` to ask for index or data records
    uint32_t matchValue;      // the second value the module returns with a match
} _COSAPI_VerifyFPResult;

// Optional parameter of the state queries; passed through, read by no device.
typedef struct _COSAPI_GetFPStatusParam {
    uint32_t reserved;
} _COSAPI_GetFPStatusParam;

typedef struct _COSAPI_FPSensorParam {
    uint32_t param1;
    uint32_t param2;
    uint32_t param3;
} _COSAPI_FPSensorParam;

typedef struct _COSAPI_DATA_BLOB {
    uint8_t* data;  // owned, array new
    uint64_t length;
} _COSAPI_DATA_BLOB;

// Request mask groups of _COSAPI_DevInfo.
COSAPI_CONSTANT(uint32_t, kDevInfoCOSType, 0x2);
COSAPI_CONSTANT(uint32_t, kDevInfoSerialNumber, 0x8);
COSAPI_CONSTANT(uint32_t, kDevInfoStateWord, 0x10);
COSAPI_CONSTANT(uint32_t, kDevInfoMaxRecordCount, 0x800);
COSAPI_CONSTANT(uint32_t, kDevInfoStartEnrollIndex, 0x1000);
COSAPI_CONSTANT(uint32_t, kDevInfoFirmwareVersion, 0x8000);
COSAPI_CONSTANT(uint32_t, kDevInfoDiskInfo, 0x10000);
COSAPI_CONSTANT(uint32_t, kDevInfoEnrollCounts, 0x20000);  // either bit fills both counts
COSAPI_CONSTANT(uint32_t, kDevInfoProductId, 0x40000);
COSAPI_CONSTANT(uint32_t, kDevInfoDeviceLabel, 0x80000);
COSAPI_CONSTANT(uint32_t, kDevInfoEnrollCounts2, 0x100000);
COSAPI_CONSTANT(uint32_t, kDevInfoModuleData, 0x200000);

typedef struct _COSAPI_DevInfo {
    uint8_t cosType;            // low byte of the connected COS type, filled by the library
    char serialNumber[32];      // NUL-terminated unless all 32 characters are used
    uint32_t stateWord;
    uint32_t maxRecordCount;
    uint32_t startEnrollIndex;
    uint32_t enrollPressCount;
    uint32_t enrollAcceptCount;  // never above enrollPressCount
    char firmwareVersion[128];
    uint8_t diskInfo[64];
    uint32_t productId;
    char deviceLabel[32];
    uint8_t moduleData[32];
} _COSAPI_DevInfo;

// Command set of a pass-through command.
typedef uint32_t _COSAPI_CMDSET_TYPE;
COSAPI_CONSTANT(_COSAPI_CMDSET_TYPE, kCmdSetModule, 1);  // a framed module command
COSAPI_CONSTANT(_COSAPI_CMDSET_TYPE, kCmdSetRaw, 2);     // a raw byte stream
COSAPI_CONSTANT(_COSAPI_CMDSET_TYPE, kCmdSetAPDU, 3);    // an APDU stream

// Secure template slots listed by COSAPI_SDCP_GetSecureFPList: 1 or 2 one kind, 3 both.
typedef uint32_t _COSAPI_SDCP_SecureFingerType;

#ifdef __cplusplus
extern "C" {
#endif
// Firmware-download progress, percent 0 to 100; the function and its data may be null.
typedef void (*COSAPI_ProgressCallback)(void* userData, unsigned long percent);
#ifdef __cplusplus
}  // extern "C"
#endif

// Secure-connection records: every field is a blob owned by the record.
typedef struct _COSAPI_SDCP_Handshake_Host {
    _COSAPI_DATA_BLOB* hostRandom;
    _COSAPI_DATA_BLOB* hostPublicKey;
} _COSAPI_SDCP_Handshake_Host;

typedef struct _COSAPI_SDCP_Handshake_Device {
    _COSAPI_DATA_BLOB* deviceRandom;
    _COSAPI_DATA_BLOB* modelCertificate;
    _COSAPI_DATA_BLOB* caCertificate1;
    _COSAPI_DATA_BLOB* caCertificate2;
    _COSAPI_DATA_BLOB* devicePublicKey;
    _COSAPI_DATA_BLOB* firmwarePublicKey;
    _COSAPI_DATA_BLOB* firmwareHash;
    _COSAPI_DATA_BLOB* modelSignature;
    _COSAPI_DATA_BLOB* deviceSignature;
    _COSAPI_DATA_BLOB* mac;
} _COSAPI_SDCP_Handshake_Device;

typedef struct _COSAPI_SDCP_Reconnect_Host {
    _COSAPI_DATA_BLOB* hostRandom;
} _COSAPI_SDCP_Reconnect_Host;

typedef struct _COSAPI_SDCP_Reconnect_Device {
    _COSAPI_DATA_BLOB* mac;
} _COSAPI_SDCP_Reconnect_Device;

#ifdef __cplusplus
extern "C" {
#endif

uint32_t COSAPI_DataBlob_New(_COSAPI_DATA_BLOB** out);
uint32_t COSAPI_DataBlob_Set(_COSAPI_DATA_BLOB* blob, const void* source, size_t n);
uint32_t COSAPI_DataBlob_Clear(_COSAPI_DATA_BLOB* blob);
uint32_t COSAPI_DataBlob_Free(_COSAPI_DATA_BLOB** blob);

uint32_t COSAPI_InitFPRecord(_COSAPI_FPRecord* record);
uint32_t COSAPI_InitFPRecord_Index(_COSAPI_FPRecord* record, size_t index);
uint32_t COSAPI_InitFPRecord_Data(_COSAPI_FPRecord* record, const void* source, size_t n);
uint32_t COSAPI_InitFPRecord_Buffer(_COSAPI_FPRecord* record, size_t n);
uint32_t COSAPI_FreeFPRecord(_COSAPI_FPRecord* record);
uint32_t COSAPI_CopyFPRecord(_COSAPI_FPRecord* destination, const _COSAPI_FPRecord* source);
uint32_t COSAPI_NewFPRecord(size_t n, _COSAPI_FPRecord** out);
void COSAPI_DeleteFPRecord(_COSAPI_FPRecord* records, size_t n);

uint32_t COSAPI_InitEnrollFPMessage(_COSAPI_EnrollFPMessage* message);
uint32_t COSAPI_FreeEnrollFPMessage(_COSAPI_EnrollFPMessage* message);
uint32_t COSAPI_NewEnrollFPMessage(size_t n, _COSAPI_EnrollFPMessage** out);
void COSAPI_DeleteEnrollFPMessage(_COSAPI_EnrollFPMessage* messages, size_t n);

uint32_t COSAPI_InitVerifyFPMessage(_COSAPI_VerifyFPMessage* message);
uint32_t COSAPI_FreeVerifyFPMessage(_COSAPI_VerifyFPMessage* message);
uint32_t COSAPI_NewVerifyFPMessage(size_t n, _COSAPI_VerifyFPMessage** out);
void COSAPI_DeleteVerifyFPMessage(_COSAPI_VerifyFPMessage* messages, size_t n);

uint32_t COSAPI_InitVerifyFPResult(_COSAPI_VerifyFPResult* result);
uint32_t COSAPI_FreeVerifyFPResult(_COSAPI_VerifyFPResult* result);
uint32_t COSAPI_NewVerifyFPResult(size_t n, _COSAPI_VerifyFPResult** out);
void COSAPI_DeleteVerifyFPResult(_COSAPI_VerifyFPResult* results, size_t n);

uint32_t COSAPI_SDCP_Handshake_Host_New(const void* hostRandom, size_t hostRandomLength, const void* hostPublicKey,
                                        size_t hostPublicKeyLength, _COSAPI_SDCP_Handshake_Host** out);
uint32_t COSAPI_SDCP_Handshake_Host_Free(_COSAPI_SDCP_Handshake_Host** record);
uint32_t COSAPI_SDCP_Handshake_Device_New(
    const void* deviceRandom, size_t deviceRandomLength, const void* modelCertificate, size_t modelCertificateLength,
    const void* caCertificate1, size_t caCertificate1Length, const void* caCertificate2, size_t caCertificate2Length,
    const void* devicePublicKey, size_t devicePublicKeyLength, const void* firmwarePublicKey,
    size_t firmwarePublicKeyLength, const void* firmwareHash, size_t firmwareHashLength, const void* modelSignature,
    size_t modelSignatureLength, const void* deviceSignature, size_t deviceSignatureLength, const void* mac,
    size_t macLength, _COSAPI_SDCP_Handshake_Device** out);
uint32_t COSAPI_SDCP_Handshake_Device_Free(_COSAPI_SDCP_Handshake_Device** record);
uint32_t COSAPI_SDCP_Reconnect_Host_New(const void* hostRandom, size_t length, _COSAPI_SDCP_Reconnect_Host** out);
uint32_t COSAPI_SDCP_Reconnect_Host_Free(_COSAPI_SDCP_Reconnect_Host** record);
uint32_t COSAPI_SDCP_Reconnect_Device_New(const void* mac, size_t length, _COSAPI_SDCP_Reconnect_Device** out);
uint32_t COSAPI_SDCP_Reconnect_Device_Free(_COSAPI_SDCP_Reconnect_Device** record);

#ifdef __cplusplus
}  // extern "C"
#endif
