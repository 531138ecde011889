/*
 * Supplies the fallback for device-management operations that a device class does not override.
 * Most of them refuse with NOT_SUPPORTED and touch neither the handle nor the caller's buffers.
 * The two exceptions frame a connection: initdevice succeeds without work, and uninitdevice closes
 * the transport. A derived class can also call these bodies by qualified name to switch off an
 * operation that a class in between implements, as DevAPI_FenuxModulePure does.
 */
#include "APIs/DevAPI/DevAPI.h"

#include "DeviceIo/DeviceIo.h"

uint32_t DevAPI::formatDevice(void*, const _cosDeviceContext*, uint8_t, const uint8_t*, size_t) {
    return NOT_SUPPORTED;
}

uint32_t DevAPI::signWithSM2(void*, const _cosDeviceContext*, const uint8_t*, size_t, uint8_t*, size_t*) {
    return NOT_SUPPORTED;
}

// Success rather than a refusal, so a class with no set-up of its own needs no override.
uint32_t DevAPI::initdevice(void*, const _cosDeviceContext*, const uint8_t*, size_t) {
    return OK;
}

// An override has to keep the same bargain: OK with the connection still open would leak it, and
// an error after closing it would make the caller close it twice.
uint32_t DevAPI::uninitdevice(void* handle, const _cosDeviceContext* settings) {
    uint32_t rc = DeviceIo_DisConnect_Ex(static_cast<DeviceIoHandle*>(handle), settings);
    // Zero is settled here; other transport codes are translated into library codes.
    return rc == 0 ? OK : COSCommon_DeviceIoRetConvert(rc);
}

uint32_t DevAPI::clearCOS(void*, const _cosDeviceContext*) {
    return NOT_SUPPORTED;
}

uint32_t DevAPI::downloadCOS(void*, const _cosDeviceContext*, const uint8_t*, size_t, COSAPI_ProgressCallback,
                             void*) {
    return NOT_SUPPORTED;
}

uint32_t DevAPI::updateCOS(void*, const _cosDeviceContext*, const uint8_t*, size_t, COSAPI_ProgressCallback, void*,
                           int) {
    return NOT_SUPPORTED;
}

uint32_t DevAPI::toLoader(void*, const _cosDeviceContext*, uintptr_t, uintptr_t, int) {
    return NOT_SUPPORTED;
}

// The length stays as the caller set it, so it counts no received bytes unless the return code is
// OK.
uint32_t DevAPI::getChallenge(void*, const _cosDeviceContext*, uint8_t*, size_t*) {
    return NOT_SUPPORTED;
}

uint32_t DevAPI::externalAuth(void*, const _cosDeviceContext*, size_t) {
    return NOT_SUPPORTED;
}

uint32_t DevAPI::writeISO(void*, const _cosDeviceContext*, size_t, const uint8_t*, size_t) {
    return NOT_SUPPORTED;
}

uint32_t DevAPI::readISO(void*, const _cosDeviceContext*, size_t, uint8_t*, size_t*) {
    return NOT_SUPPORTED;
}

uint32_t DevAPI::writeSN(void*, const _cosDeviceContext*, const uint8_t*, size_t) {
    return NOT_SUPPORTED;
}

uint32_t DevAPI::switchSerialParameter(void*, const _cosDeviceContext*, uint32_t, uint8_t, uint8_t, uint8_t,
                                       uint8_t) {
    return NOT_SUPPORTED;
}

uint32_t DevAPI::setCommCryptKey(void*, const _cosDeviceContext*, const uint8_t*, size_t) {
    return NOT_SUPPORTED;
}

uint32_t DevAPI::importCommCryptKey(void*, const _cosDeviceContext*, const uint8_t*, size_t) {
    return NOT_SUPPORTED;
}

uint32_t DevAPI::sendCommand(void*, const _cosDeviceContext*, const uint8_t*, size_t, uint8_t*, size_t*) {
    return NOT_SUPPORTED;
}

uint32_t DevAPI::sendCommandEx(void*, const _cosDeviceContext*, _COSAPI_CMDSET_TYPE, const uint8_t*, size_t,
                               uint8_t*, size_t*) {
    return NOT_SUPPORTED;
}

uint32_t DevAPI::shuffle(void*, const _cosDeviceContext*) {
    return NOT_SUPPORTED;
}

uint32_t DevAPI::setUSBSelectiveSuspend(void*, const _cosDeviceContext*, size_t) {
    return NOT_SUPPORTED;
}
