// The routes of the library interface: each takes the context, picks one
// family object out of the device's COSInstance and calls one operation of
// it with the transport handle in place of the context. The settings and
// every other argument pass unchanged.
#include <new>

#include "COSAPI.h"
#include "COSInstance.h"

namespace {

// Shared body behind the entry points below. The member pointer names the COSInstance accessor to
// ask, so devRoute, fpRoute and authRoute differ in that one argument. The checks run in a fixed
// order: context, family, call. ARGUMENTBAD raised here therefore concerns ctx alone, as no other
// argument is looked at.
template <class Family, class Call>
uint32_t route(_COSAPIContext* ctx, Family* (COSInstance::*member)() const, Call call) {
    // ctx is tested before ctx->instance is read, so a null context ends here without reaching any
    // family object.
    if (ctx == nullptr) {
        return ARGUMENTBAD;
    }
    // Two cases give a null family: a context without an instance, and an instance whose accessor
    // returns null. The caller gets NOT_SUPPORTED for both and cannot tell them apart.
    Family* family = ctx->instance != nullptr ? (ctx->instance->*member)() : nullptr;
    if (family == nullptr) {
        return NOT_SUPPORTED;
    }
    // Family operations do not throw; should one, the exception must still
    // not cross the C interface.
    try {
        // The call finishes before route returns, which is what lets the lambdas below capture
        // their parameters by reference. Deferring it to a later time or another thread would
        // leave those references dangling. The operation's own code goes back unaltered, mixed
        // with the codes route itself can return.
        return call(*family, ctx->handle);
    } catch (const std::bad_alloc&) {
        // Lack of memory keeps a code of its own; an exception of another type falls to the
        // catch-all below and loses its detail, since only a uint32_t goes back.
        return HOST_MEMORY;
    } catch (...) {
        return UNKOWN;
    }
}

// Fixes the accessor to devAPI, so an entry point supplies only its lambda. The lambda must accept
// the object devAPI() points to, which the compiler checks at each use.
template <class Call>
uint32_t devRoute(_COSAPIContext* ctx, Call call) {
    return route(ctx, &COSInstance::devAPI, call);
}

// Same shape for fpAPI. If an instance returns null from fpAPI() but not from devAPI(), calls made
// through here answer NOT_SUPPORTED while those through devRoute still go ahead.
template <class Call>
uint32_t fpRoute(_COSAPIContext* ctx, Call call) {
    return route(ctx, &COSInstance::fpAPI, call);
}

// PIN calls depend on a third accessor, so their support is decided apart from the other two
// families.
template <class Call>
uint32_t authRoute(_COSAPIContext* ctx, Call call) {
    return route(ctx, &COSInstance::authAPI, call);
}

}  // namespace

extern "C" {

// Fills *info from two sources: cosType from the context, without asking the device class, and the
// rest from getDeviceInfo under the remaining mask bits. *info is reset first, so a field that
// nobody fills does not keep old caller data. What is already filled stays when the second part
// fails, for example cosType next to a NOT_SUPPORTED return.
uint32_t COSAPI_GetDeviceInfo(_COSAPIContext* ctx, const _cosDeviceContext* settings, uint32_t mask,
                              _COSAPI_DevInfo* info) {
    // ctx is checked here as well as in route, because ctx->cosType may be read and *info is
    // written before route is reached.
    if (ctx == nullptr || info == nullptr) {
        return ARGUMENTBAD;
    }
    *info = _COSAPI_DevInfo{};
    // The library fills the COS type group itself; the device class never sees its bit.
    if ((mask & kDevInfoCOSType) != 0) {
        // Only the low eight bits are stored: a cosType of 0x0102 would give 0x02.
        info->cosType = static_cast<uint8_t>(ctx->cosType & 0xFF);
    }
    // The other bits stay as they were. If kDevInfoCOSType was the only bit set, the mask becomes
    // 0 and getDeviceInfo is still called, so its return code decides the result even then.
    mask &= ~kDevInfoCOSType;
    return devRoute(ctx, [&](DevAPI& api, void* handle) { return api.getDeviceInfo(handle, settings, mask, info); });
}

uint32_t COSAPI_FormatDevice(_COSAPIContext* ctx, const _cosDeviceContext* settings, uint8_t option,
                             const uint8_t* data, size_t length) {
    return devRoute(ctx, [&](DevAPI& api, void* handle) {
        return api.formatDevice(handle, settings, option, data, length);
    });
}

// When route stops early with ARGUMENTBAD or NOT_SUPPORTED, signature and signatureLength still
// hold what the caller put there, so check the return code before using them. The same holds for
// the other output arguments of these entry points, except the info block of COSAPI_GetDeviceInfo.
uint32_t COSAPI_SignWithSM2(_COSAPIContext* ctx, const _cosDeviceContext* settings, const uint8_t* data,
                            size_t length, uint8_t* signature, size_t* signatureLength) {
    return devRoute(ctx, [&](DevAPI& api, void* handle) {
        return api.signWithSM2(handle, settings, data, length, signature, signatureLength);
    });
}

uint32_t COSAPI_SetCommCryptKey(_COSAPIContext* ctx, const _cosDeviceContext* settings, const uint8_t* key,
                                size_t length) {
    return devRoute(ctx, [&](DevAPI& api, void* handle) { return api.setCommCryptKey(handle, settings, key, length); });
}

// Goes to importCommCryptKey, while COSAPI_SetCommCryptKey goes to setCommCryptKey. Both take a
// byte pointer and a length, so using one for the other compiles without complaint.
uint32_t COSAPI_ImportCommCryptKey(_COSAPIContext* ctx, const _cosDeviceContext* settings, const uint8_t* keyBlob,
                                   size_t length) {
    return devRoute(ctx, [&](DevAPI& api, void* handle) {
        return api.importCommCryptKey(handle, settings, keyBlob, length);
    });
}

// The last four parameters are all uint8_t, so a swap among them would compile silently. Their
// order has to match DevAPI::switchSerialParameter.
uint32_t COSAPI_SwitchSerialParameter(_COSAPIContext* ctx, const _cosDeviceContext* settings, uint32_t baudRate,
                                      uint8_t flowControl, uint8_t dataBits, uint8_t parity, uint8_t stopBits) {
    return devRoute(ctx, [&](DevAPI& api, void* handle) {
        return api.switchSerialParameter(handle, settings, baudRate, flowControl, dataBits, parity, stopBits);
    });
}

// This is not COSAPI_SendCommandEx with a default type: it calls a separate DevAPI operation, so a
// change to one route does not affect the other.
uint32_t COSAPI_SendCommand(_COSAPIContext* ctx, const _cosDeviceContext* settings, const uint8_t* in,
                            size_t inLength, uint8_t* out, size_t* outLength) {
    return devRoute(ctx, [&](DevAPI& api, void* handle) {
        return api.sendCommand(handle, settings, in, inLength, out, outLength);
    });
}

uint32_t COSAPI_SendCommandEx(_COSAPIContext* ctx, const _cosDeviceContext* settings, _COSAPI_CMDSET_TYPE type,
                              const uint8_t* in, size_t inLength, uint8_t* out, size_t* outLength) {
    return devRoute(ctx, [&](DevAPI& api, void* handle) {
        return api.sendCommandEx(handle, settings, type, in, inLength, out, outLength);
    });
}

uint32_t COSAPI_Shuffle(_COSAPIContext* ctx, const _cosDeviceContext* settings) {
    return devRoute(ctx, [&](DevAPI& api, void* handle) { return api.shuffle(handle, settings); });
}

uint32_t COSAPI_SetUSBSelectiveSuspend(_COSAPIContext* ctx, const _cosDeviceContext* settings, size_t idleValue) {
    return devRoute(ctx,
                    [&](DevAPI& api, void* handle) { return api.setUSBSelectiveSuspend(handle, settings, idleValue); });
}

// COS_TARGET_FPMODULE is the one value added here, and a caller cannot choose another target
// through this function. Despite the name, the call goes to the device family, so it does not need
// an fpAPI() object. The callback and its data are handed on as a pair and are not used at this
// level.
uint32_t COSAPI_FPModule_UpdateCOS(_COSAPIContext* ctx, const _cosDeviceContext* settings, const uint8_t* image,
                                   size_t length, COSAPI_ProgressCallback callback, void* callbackData) {
    return devRoute(ctx, [&](DevAPI& api, void* handle) {
        return api.updateCOS(handle, settings, image, length, callback, callbackData, COS_TARGET_FPMODULE);
    });
}

// value1 and value2 are pointer-sized integers that are not interpreted here; only the target is
// fixed, as in COSAPI_FPModule_UpdateCOS.
uint32_t COSAPI_FPModule_ToLoader(_COSAPIContext* ctx, const _cosDeviceContext* settings, uintptr_t value1,
                                  uintptr_t value2) {
    return devRoute(ctx, [&](DevAPI& api, void* handle) {
        return api.toLoader(handle, settings, value1, value2, COS_TARGET_FPMODULE);
    });
}

// Has the same public signature as COSAPI_FPModule_UpdateCOS, but downloadCOS receives no target
// argument.
uint32_t COSAPI_FPModule_DownloadCOS(_COSAPIContext* ctx, const _cosDeviceContext* settings, const uint8_t* image,
                                     size_t length, COSAPI_ProgressCallback callback, void* callbackData) {
    return devRoute(ctx, [&](DevAPI& api, void* handle) {
        return api.downloadCOS(handle, settings, image, length, callback, callbackData);
    });
}

uint32_t COSAPI_FPModule_ClearCOS(_COSAPIContext* ctx, const _cosDeviceContext* settings) {
    return devRoute(ctx, [&](DevAPI& api, void* handle) { return api.clearCOS(handle, settings); });
}

// The serial number is a counted byte buffer, not text: no terminating zero is looked for or added
// here.
uint32_t COSAPI_FPModule_WriteSN(_COSAPIContext* ctx, const _cosDeviceContext* settings, const uint8_t* serialNumber,
                                 size_t length) {
    return devRoute(ctx,
                    [&](DevAPI& api, void* handle) { return api.writeSN(handle, settings, serialNumber, length); });
}

uint32_t COSAPI_FPModule_GetChallenge(_COSAPIContext* ctx, const _cosDeviceContext* settings, uint8_t* out,
                                      size_t* length) {
    return devRoute(ctx, [&](DevAPI& api, void* handle) { return api.getChallenge(handle, settings, out, length); });
}

// pinType is a plain byte whose meaning rests with the family object. The PIN travels as pointer
// and length, and this layer makes no copy of it.
uint32_t COSAPI_InitPIN(_COSAPIContext* ctx, const _cosDeviceContext* settings, uint8_t pinType, const uint8_t* pin,
                        size_t length) {
    return authRoute(ctx,
                     [&](AuthAPI& api, void* handle) { return api.initPIN(handle, settings, pinType, pin, length); });
}

uint32_t COSAPI_VerifyPIN(_COSAPIContext* ctx, const _cosDeviceContext* settings, uint8_t pinType,
                          const uint8_t* pin, size_t length) {
    return authRoute(ctx,
                     [&](AuthAPI& api, void* handle) { return api.verifyPIN(handle, settings, pinType, pin, length); });
}

// The old PIN comes first and the new one second, each with its own length. Both pairs have the
// same types, so exchanging them would compile and ask for the change in the wrong direction. The
// lengths are independent: 4 bytes old and 8 bytes new pass on as 4 and 8.
uint32_t COSAPI_ChangePIN(_COSAPIContext* ctx, const _cosDeviceContext* settings, uint8_t pinType,
                          const uint8_t* oldPin, size_t oldLength, const uint8_t* newPin, size_t newLength) {
    return authRoute(ctx, [&](AuthAPI& api, void* handle) {
        return api.changePIN(handle, settings, pinType, oldPin, oldLength, newPin, newLength);
    });
}

// The count comes back through the pointer and the status through the return value, so a count of
// zero is distinct from a failed call.
uint32_t COSAPI_GetRetryCount(_COSAPIContext* ctx, const _cosDeviceContext* settings, uint8_t pinType,
                              size_t* count) {
    return authRoute(ctx,
                     [&](AuthAPI& api, void* handle) { return api.getRetryCount(handle, settings, pinType, count); });
}

uint32_t COSAPI_GetPINInitState(_COSAPIContext* ctx, const _cosDeviceContext* settings, uint8_t pinType,
                                uint8_t* state) {
    return authRoute(ctx,
                     [&](AuthAPI& api, void* handle) { return api.getPINInitState(handle, settings, pinType, state); });
}

uint32_t COSAPI_ClearPINState(_COSAPIContext* ctx, const _cosDeviceContext* settings, uint8_t pinType) {
    return authRoute(ctx, [&](AuthAPI& api, void* handle) { return api.clearPINState(handle, settings, pinType); });
}

// The state byte reaches the caller as the family wrote it, with no mapping to 0 or 1 here.
uint32_t COSAPI_GetPINVerifyState(_COSAPIContext* ctx, const _cosDeviceContext* settings, uint8_t pinType,
                                  uint8_t* state) {
    return authRoute(
        ctx, [&](AuthAPI& api, void* handle) { return api.getPINVerifyState(handle, settings, pinType, state); });
}

// The message stays the caller's: nothing here frees it, so an array from
// COSAPI_NewEnrollFPMessage still has to go to COSAPI_DeleteEnrollFPMessage, after failure as well
// as success.
uint32_t COSAPI_EnrollFP(_COSAPIContext* ctx, const _cosDeviceContext* settings,
                         const _COSAPI_EnrollFPMessage* message) {
    return fpRoute(ctx, [&](FPAPI& api, void* handle) { return api.enrollFP(handle, settings, message); });
}

// param can be null, since COSAPI_GetEnrollFPState passes exactly that, so each implementation of
// getEnrollFPState has to cope with it.
uint32_t COSAPI_GetEnrollFPStateEx(_COSAPIContext* ctx, const _cosDeviceContext* settings,
                                   const _COSAPI_GetFPStatusParam* param, _COSAPI_FPRecord* record) {
    return fpRoute(ctx,
                   [&](FPAPI& api, void* handle) { return api.getEnrollFPState(handle, settings, param, record); });
}

// Goes through the Ex function rather than fpRoute, so both forms share one path and one set of
// checks.
uint32_t COSAPI_GetEnrollFPState(_COSAPIContext* ctx, const _cosDeviceContext* settings, _COSAPI_FPRecord* record) {
    return COSAPI_GetEnrollFPStateEx(ctx, settings, nullptr, record);
}

uint32_t COSAPI_VerifyFP(_COSAPIContext* ctx, const _cosDeviceContext* settings,
                         const _COSAPI_VerifyFPMessage* message) {
    return fpRoute(ctx, [&](FPAPI& api, void* handle) { return api.verifyFP(handle, settings, message); });
}

uint32_t COSAPI_GetVerifyFPStateEx(_COSAPIContext* ctx, const _cosDeviceContext* settings,
                                   const _COSAPI_GetFPStatusParam* param, _COSAPI_VerifyFPResult* results,
                                   size_t* count) {
    return fpRoute(ctx, [&](FPAPI& api, void* handle) {
        return api.getVerifyFPState(handle, settings, param, results, count);
    });
}

// Equal to the Ex form with a null param; a change made there applies here too.
uint32_t COSAPI_GetVerifyFPState(_COSAPIContext* ctx, const _cosDeviceContext* settings,
                                 _COSAPI_VerifyFPResult* results, size_t* count) {
    return COSAPI_GetVerifyFPStateEx(ctx, settings, nullptr, results, count);
}

// The caller supplies the array, for example from COSAPI_NewFPRecord; nothing at this level
// allocates or resizes it. Release it with the number it was created with, not with the value left
// in count: an array made for 10 records is deleted with 10 even if count says 3.
uint32_t COSAPI_GetFPList(_COSAPIContext* ctx, const _cosDeviceContext* settings, _COSAPI_FPRecord* records,
                          size_t* count) {
    return fpRoute(ctx, [&](FPAPI& api, void* handle) { return api.getFPList(handle, settings, records, count); });
}

uint32_t COSAPI_GetFPList_BIOS(_COSAPIContext* ctx, const _cosDeviceContext* settings, _COSAPI_FPRecord* records,
                               size_t* count) {
    return fpRoute(ctx, [&](FPAPI& api, void* handle) { return api.getFPListBios(handle, settings, records, count); });
}

uint32_t COSAPI_AbortFP(_COSAPIContext* ctx, const _cosDeviceContext* settings) {
    return fpRoute(ctx, [&](FPAPI& api, void* handle) { return api.abortFP(handle, settings); });
}

// The records are read-only input, so the caller's own array is neither changed nor released by
// this route.
uint32_t COSAPI_DeleteFP(_COSAPIContext* ctx, const _cosDeviceContext* settings, const _COSAPI_FPRecord* records,
                         size_t count) {
    return fpRoute(ctx, [&](FPAPI& api, void* handle) { return api.deleteFP(handle, settings, records, count); });
}

uint32_t COSAPI_CalibrateFP(_COSAPIContext* ctx, const _cosDeviceContext* settings) {
    return fpRoute(ctx, [&](FPAPI& api, void* handle) { return api.calibrateFP(handle, settings); });
}

// The answer has no output argument and arrives in the return code, next to ARGUMENTBAD and
// NOT_SUPPORTED from route. A code other than OK is therefore not in itself proof that the records
// differ.
uint32_t COSAPI_IsFPRecordsEqual(_COSAPIContext* ctx, const _cosDeviceContext* settings, const _COSAPI_FPRecord* a,
                                 const _COSAPI_FPRecord* b) {
    return fpRoute(ctx, [&](FPAPI& api, void* handle) { return api.isFPRecordsEqual(handle, settings, a, b); });
}

uint32_t COSAPI_EnrollImage(_COSAPIContext* ctx, const _cosDeviceContext* settings) {
    return fpRoute(ctx, [&](FPAPI& api, void* handle) { return api.enrollImage(handle, settings); });
}

uint32_t COSAPI_GetSensorImage(_COSAPIContext* ctx, const _cosDeviceContext* settings, uint8_t imageType,
                               uint8_t* buffer, size_t* length) {
    return fpRoute(ctx, [&](FPAPI& api, void* handle) {
        return api.getSensorImage(handle, settings, imageType, buffer, length);
    });
}

uint32_t COSAPI_GetEnrollFPData(_COSAPIContext* ctx, const _cosDeviceContext* settings, uint8_t* buffer,
                                size_t* length) {
    return fpRoute(ctx,
                   [&](FPAPI& api, void* handle) { return api.getEnrollFPData(handle, settings, buffer, length); });
}

uint32_t COSAPI_GetEnrollFPModule(_COSAPIContext* ctx, const _cosDeviceContext* settings, uint8_t* buffer,
                                  size_t* length) {
    return fpRoute(ctx,
                   [&](FPAPI& api, void* handle) { return api.getEnrollFPModule(handle, settings, buffer, length); });
}

uint32_t COSAPI_ImportFPData(_COSAPIContext* ctx, const _cosDeviceContext* settings, const uint8_t* data,
                             size_t length) {
    return fpRoute(ctx, [&](FPAPI& api, void* handle) { return api.importFPData(handle, settings, data, length); });
}

// Takes the same kind of buffer as COSAPI_ImportFPData but calls another operation. Neither route
// looks at the content, so a buffer given to the wrong one is not noticed here.
uint32_t COSAPI_ImportFPModule(_COSAPIContext* ctx, const _cosDeviceContext* settings, const uint8_t* data,
                               size_t length) {
    return fpRoute(ctx, [&](FPAPI& api, void* handle) { return api.importFPModule(handle, settings, data, length); });
}

// No length goes with name, so its end can only be found by a terminating zero. COSAPI_ReadFPName,
// by contrast, passes a length pointer with its buffer.
uint32_t COSAPI_WriteFPName(_COSAPIContext* ctx, const _cosDeviceContext* settings, const _COSAPI_FPRecord* record,
                            const char* name) {
    return fpRoute(ctx, [&](FPAPI& api, void* handle) { return api.writeFPName(handle, settings, record, name); });
}

uint32_t COSAPI_ReadFPName(_COSAPIContext* ctx, const _cosDeviceContext* settings, const _COSAPI_FPRecord* record,
                           char* name, size_t* length) {
    return fpRoute(ctx,
                   [&](FPAPI& api, void* handle) { return api.readFPName(handle, settings, record, name, length); });
}

// Easily confused with COSAPI_GetVerifyFPState: this one takes a single record as input and yields
// a state byte, the other yields results with a count.
uint32_t COSAPI_GetFPVerifyState(_COSAPIContext* ctx, const _cosDeviceContext* settings,
                                 const _COSAPI_FPRecord* record, uint8_t* state) {
    return fpRoute(ctx,
                   [&](FPAPI& api, void* handle) { return api.getFPVerifyState(handle, settings, record, state); });
}

uint32_t COSAPI_SetFPSensorParam(_COSAPIContext* ctx, const _cosDeviceContext* settings,
                                 const _COSAPI_FPSensorParam* param) {
    return fpRoute(ctx, [&](FPAPI& api, void* handle) { return api.setFPSensorParam(handle, settings, param); });
}

uint32_t COSAPI_GetFPSensorParam(_COSAPIContext* ctx, const _cosDeviceContext* settings,
                                 _COSAPI_FPSensorParam* param) {
    return fpRoute(ctx, [&](FPAPI& api, void* handle) { return api.getFPSensorParam(handle, settings, param); });
}

uint32_t COSAPI_SDCP_GetCertSizes(_COSAPIContext* ctx, const _cosDeviceContext* settings, size_t* size1,
                                  size_t* size2, size_t* size3) {
    return fpRoute(ctx,
                   [&](FPAPI& api, void* handle) { return api.get_cert_sizes(handle, settings, size1, size2, size3); });
}

// The double pointer lets connect_secure hand back a whole record. Set *device to null beforehand:
// an early stop in route leaves it alone, and COSAPI_SDCP_Handshake_Device_Free answers a null
// record with ARGUMENTBAD instead of freeing it.
uint32_t COSAPI_SDCP_ConnectSecure(_COSAPIContext* ctx, const _cosDeviceContext* settings,
                                   const _COSAPI_SDCP_Handshake_Host* host, _COSAPI_SDCP_Handshake_Device** device) {
    return fpRoute(ctx, [&](FPAPI& api, void* handle) { return api.connect_secure(handle, settings, host, device); });
}

// The reconnect records are smaller than the handshake ones: one blob in and one back, against two
// in and ten back.
uint32_t COSAPI_SDCP_ReonnectSecure(_COSAPIContext* ctx, const _cosDeviceContext* settings,
                                    const _COSAPI_SDCP_Reconnect_Host* host, _COSAPI_SDCP_Reconnect_Device** device) {
    return fpRoute(ctx,
                   [&](FPAPI& api, void* handle) { return api.reconnect_secure(handle, settings, host, device); });
}

// Begin, commit and discard are independent calls at this level. Nothing here remembers that a
// begin took place, so their order is not enforced by the routes.
uint32_t COSAPI_SDCP_EnrollBegin(_COSAPIContext* ctx, const _cosDeviceContext* settings, _COSAPI_DATA_BLOB** nonce) {
    return fpRoute(ctx, [&](FPAPI& api, void* handle) { return api.enroll_begin(handle, settings, nonce); });
}

uint32_t COSAPI_SDCP_EnrollCommit(_COSAPIContext* ctx, const _cosDeviceContext* settings,
                                  const _COSAPI_DATA_BLOB* data) {
    return fpRoute(ctx, [&](FPAPI& api, void* handle) { return api.enroll_commit(handle, settings, data); });
}

uint32_t COSAPI_SDCP_EnrollDiscard(_COSAPIContext* ctx, const _cosDeviceContext* settings) {
    return fpRoute(ctx, [&](FPAPI& api, void* handle) { return api.enroll_discard(handle, settings); });
}

// nonce is input, id and mac are outputs; the extra level of indirection tells them apart.
uint32_t COSAPI_SDCP_IdentifyConfirm(_COSAPIContext* ctx, const _cosDeviceContext* settings,
                                     const _COSAPI_DATA_BLOB* nonce, _COSAPI_DATA_BLOB** id, _COSAPI_DATA_BLOB** mac) {
    return fpRoute(ctx,
                   [&](FPAPI& api, void* handle) { return api.identify_confirm(handle, settings, nonce, id, mac); });
}

uint32_t COSAPI_SDCP_GetSecureFPList(_COSAPIContext* ctx, const _cosDeviceContext* settings,
                                     _COSAPI_SDCP_SecureFingerType type, _COSAPI_FPRecord* records, size_t* count) {
    return fpRoute(ctx, [&](FPAPI& api, void* handle) {
        return api.get_secure_fp_list(handle, settings, type, records, count);
    });
}

// The byte becomes a bool before it reaches the family: 0 gives false, while 1 and 0x80 both give
// true.
uint32_t COSAPI_SDCP_SetCertProtect(_COSAPIContext* ctx, const _cosDeviceContext* settings, uint8_t flag) {
    return fpRoute(ctx, [&](FPAPI& api, void* handle) { return api.set_cert_protect(handle, settings, flag != 0); });
}

}  // extern "C"
