/*
 * Creates the device's exchange object on first request and hands that same pointer to later
 * callers.
 */
#include "CommonCore.h"

uint32_t CommonCore::getBaseAPI(BaseAPIEx** out) {
    if (out == nullptr) {
        return ARGUMENTBAD;
    }
    if (m_baseAPI == nullptr) {
        // With makeExchange, a failed creation leaves m_baseAPI null, so the next call tries
        // again.
        const uint32_t rc = getUserBaseAPI(&m_baseAPI);
        if (rc != OK) {
            return rc;
        }
    }
    *out = m_baseAPI;
    return OK;
}

uint32_t CommonCore::getNullAPI(void** out) {
    if (out == nullptr) {
        return ARGUMENTBAD;
    }
    *out = nullptr;
    return OK;
}
