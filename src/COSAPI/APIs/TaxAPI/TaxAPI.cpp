/*
 * Gives every tax operation a default body that ignores its arguments and answers NOT_SUPPORTED,
 * so a device class overrides just the commands its device has. Nothing is sent and no output
 * buffer, length or state is written here, so a caller has to look at the return code before it
 * reads any result.
 */
#include "APIs/TaxAPI/TaxAPI.h"

uint32_t TaxAPI::getChallenge(void*, const _cosDeviceContext*, uint8_t*, size_t) { return NOT_SUPPORTED; }

uint32_t TaxAPI::initKey(void*, const _cosDeviceContext*, const uint8_t*, size_t) { return NOT_SUPPORTED; }

// TaxAPI_TaxDisk leaves this one alone, so a call on a tax disk ends here, without the object
// checks its own commands begin with.
uint32_t TaxAPI::importManagePubKey(void*, const _cosDeviceContext*, const uint8_t*, size_t) {
    return NOT_SUPPORTED;
}

uint32_t TaxAPI::readProtectPubKey(void*, const _cosDeviceContext*, uint8_t*, size_t*) { return NOT_SUPPORTED; }

uint32_t TaxAPI::exportKeys(void*, const _cosDeviceContext*, uint8_t, uint8_t*, size_t*) { return NOT_SUPPORTED; }

uint32_t TaxAPI::internalAuth(void*, const _cosDeviceContext*, const uint8_t*, size_t, uint8_t*, size_t*) {
    return NOT_SUPPORTED;
}

uint32_t TaxAPI::openDiskOnline(void*, const _cosDeviceContext*, const uint8_t*, size_t, uint8_t*, size_t*) {
    return NOT_SUPPORTED;
}

uint32_t TaxAPI::openDiskOffline(void*, const _cosDeviceContext*, const uint8_t*, size_t, uint8_t*, size_t*) {
    return NOT_SUPPORTED;
}

uint32_t TaxAPI::externalAuth(void*, const _cosDeviceContext*, uint8_t, const uint8_t*, size_t, const uint8_t*,
                              size_t) {
    return NOT_SUPPORTED;
}

uint32_t TaxAPI::getAuthState(void*, const _cosDeviceContext*, uint32_t, uint32_t*) { return NOT_SUPPORTED; }

uint32_t TaxAPI::clearAuthState(void*, const _cosDeviceContext*) { return NOT_SUPPORTED; }

uint32_t TaxAPI::setWorkMode(void*, const _cosDeviceContext*, uint8_t) { return NOT_SUPPORTED; }

uint32_t TaxAPI::getWorkMode(void*, const _cosDeviceContext*, uint8_t*) { return NOT_SUPPORTED; }
