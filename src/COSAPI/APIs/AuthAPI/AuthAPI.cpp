/*
 * Gives the PIN operations their fallback: the bodies ignore their arguments, contact no device
 * and return NOT_SUPPORTED, so a device class overrides just what its device offers.
 */
#include "APIs/AuthAPI/AuthAPI.h"

uint32_t AuthAPI::initPIN(void*, const _cosDeviceContext*, uint8_t, const uint8_t*, size_t) {
    return NOT_SUPPORTED;
}

uint32_t AuthAPI::verifyPIN(void*, const _cosDeviceContext*, uint8_t, const uint8_t*, size_t) {
    return NOT_SUPPORTED;
}

uint32_t AuthAPI::changePIN(void*, const _cosDeviceContext*, uint8_t, const uint8_t*, size_t, const uint8_t*,
                            size_t) {
    return NOT_SUPPORTED;
}

uint32_t AuthAPI::reloadPIN(void*, const _cosDeviceContext*, uint8_t, const uint8_t*, size_t, uint8_t,
                            const uint8_t*, size_t) {
    return NOT_SUPPORTED;
}

// The out parameter is left unwritten here, as in the two state queries below, so a caller must
// check the return code before reading its variable.
uint32_t AuthAPI::getRetryCount(void*, const _cosDeviceContext*, uint8_t, size_t*) {
    return NOT_SUPPORTED;
}

uint32_t AuthAPI::getPINInitState(void*, const _cosDeviceContext*, uint8_t, uint8_t*) {
    return NOT_SUPPORTED;
}

uint32_t AuthAPI::clearPINState(void*, const _cosDeviceContext*, uint8_t) {
    return NOT_SUPPORTED;
}

uint32_t AuthAPI::getPINVerifyState(void*, const _cosDeviceContext*, uint8_t, uint8_t*) {
    return NOT_SUPPORTED;
}
