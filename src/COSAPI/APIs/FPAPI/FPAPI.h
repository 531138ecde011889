// The fingerprint family as the library interface sees it. Each fingerprint
// device kind implements it with an FPAPI_<DeviceKind> class; an operation a
// class does not override answers "NOT_SUPPORTED", except the record
// comparison, which the interface does itself.
//
// Every operation takes the transport handle of the connection (held untyped)
// and the caller's settings (may be null) first.
#pragma once

#include <cstddef>
#include <cstdint>

#include "COSAPI_Types.h"
#include "COSCommon.h"
#include "DeviceIo/DeviceContext.h"

class FPAPI {
public:
    virtual ~FPAPI() = default;

    virtual uint32_t enrollFP(void* handle, const _cosDeviceContext* settings, const _COSAPI_EnrollFPMessage* message);
    virtual uint32_t getEnrollFPState(void* handle, const _cosDeviceContext* settings,
                                      const _COSAPI_GetFPStatusParam* param, _COSAPI_FPRecord* record);
    virtual uint32_t verifyFP(void* handle, const _cosDeviceContext* settings, const _COSAPI_VerifyFPMessage* message);
    virtual uint32_t verifyFP(void* handle, const _cosDeviceContext* settings, uint16_t value);
    virtual uint32_t getVerifyFPState(void* handle, const _cosDeviceContext* settings,
                                      const _COSAPI_GetFPStatusParam* param, _COSAPI_VerifyFPResult* results,
                                      size_t* count);
    virtual uint32_t abortFP(void* handle, const _cosDeviceContext* settings);
    virtual uint32_t calibrateFP(void* handle, const _cosDeviceContext* settings);
    virtual uint32_t getFPList(void* handle, const _cosDeviceContext* settings, _COSAPI_FPRecord* records,
                               size_t* count);
    virtual uint32_t getFPListBios(void* handle, const _cosDeviceContext* settings, _COSAPI_FPRecord* records,
                                   size_t* count);
    virtual uint32_t deleteFP(void* handle, const _cosDeviceContext* settings, const _COSAPI_FPRecord* records,
                              size_t count);
    virtual uint32_t getEnrollFPData(void* handle, const _cosDeviceContext* settings, uint8_t* out, size_t* length);
    virtual uint32_t getEnrollFPModule(void* handle, const _cosDeviceContext* settings, uint8_t* out,
                                       size_t* length);
    virtual uint32_t importFPData(void* handle, const _cosDeviceContext* settings, const uint8_t* data,
                                  size_t length);
    virtual uint32_t importFPModule(void* handle, const _cosDeviceContext* settings, const uint8_t* data,
                                    size_t length);
    virtual uint32_t enrollImage(void* handle, const _cosDeviceContext* settings);
    virtual uint32_t getSensorImage(void* handle, const _cosDeviceContext* settings, uint8_t imageType, uint8_t* out,
                                    size_t* length);
    virtual uint32_t writeFPName(void* handle, const _cosDeviceContext* settings, const _COSAPI_FPRecord* record,
                                 const char* name);
    virtual uint32_t readFPName(void* handle, const _cosDeviceContext* settings, const _COSAPI_FPRecord* record,
                                char* name, size_t* length);
    // Compares type and index, or length and bytes; see isFPRecordsIdentical.
    virtual uint32_t isFPRecordsEqual(void* handle, const _cosDeviceContext* settings, const _COSAPI_FPRecord* a,
                                      const _COSAPI_FPRecord* b);
    virtual uint32_t getFPVerifyState(void* handle, const _cosDeviceContext* settings, const _COSAPI_FPRecord* record,
                                      uint8_t* state);
    virtual uint32_t setFPSensorParam(void* handle, const _cosDeviceContext* settings,
                                      const _COSAPI_FPSensorParam* param);
    virtual uint32_t getFPSensorParam(void* handle, const _cosDeviceContext* settings, _COSAPI_FPSensorParam* param);

    // Steps of the secure device connection.
    virtual uint32_t get_cert_sizes(void* handle, const _cosDeviceContext* settings, size_t* size1, size_t* size2,
                                    size_t* size3);
    virtual uint32_t connect_secure(void* handle, const _cosDeviceContext* settings,
                                    const _COSAPI_SDCP_Handshake_Host* host, _COSAPI_SDCP_Handshake_Device** device);
    virtual uint32_t reconnect_secure(void* handle, const _cosDeviceContext* settings,
                                      const _COSAPI_SDCP_Reconnect_Host* host,
                                      _COSAPI_SDCP_Reconnect_Device** device);
    virtual uint32_t enroll_begin(void* handle, const _cosDeviceContext* settings, _COSAPI_DATA_BLOB** nonce);
    virtual uint32_t enroll_commit(void* handle, const _cosDeviceContext* settings, const _COSAPI_DATA_BLOB* data);
    virtual uint32_t enroll_discard(void* handle, const _cosDeviceContext* settings);
    virtual uint32_t identify_confirm(void* handle, const _cosDeviceContext* settings, const _COSAPI_DATA_BLOB* nonce,
                                      _COSAPI_DATA_BLOB** id, _COSAPI_DATA_BLOB** mac);
    virtual uint32_t get_secure_fp_list(void* handle, const _cosDeviceContext* settings,
                                        _COSAPI_SDCP_SecureFingerType type, _COSAPI_FPRecord* records,
                                        size_t* count);
    virtual uint32_t set_cert_protect(void* handle, const _cosDeviceContext* settings, bool protect);

    // 0 when both records have the same type and the same index (type 1) or
    // the same bytes (type 2); "DEV_FP_COMMON_ERROR" when they differ;
    // "ARGUMENTBAD" for a null record, differing types or another type.
    uint32_t isFPRecordsIdentical(const _COSAPI_FPRecord* a, const _COSAPI_FPRecord* b);
    // Lists the records of a that are not in b (used to find the template an
    // enrolment added). *count holds the capacity of out on entry and the
    // number of such records on return; "BUFFER_TOO_SMALL" when out was too
    // short (its first capacity entries are filled). out may be null.
    uint32_t findDiff(const _COSAPI_FPRecord* a, size_t countA, const _COSAPI_FPRecord* b, size_t countB,
                      _COSAPI_FPRecord* out, size_t* count);
    // Overwrites a caller's record with an index record, releasing the bytes
    // of a data record it held. Every family that hands out index records
    // into the caller's records goes through it.
    static uint32_t storeIndexRecord(_COSAPI_FPRecord* record, uint64_t index);
};
