/*
 * Answers the state word without device traffic. The base class checks the request first, so info
 * is written only once that passes and the mask asks for the word.
 */
#include "APIs/DevAPI/readers/DevAPI_HIDMultiCard.h"

#include <new>

DevAPI_HIDMultiCard::DevAPI_HIDMultiCard(BaseAPIEx_HIDKey* baseAPI)
    : DevAPI_HIDKeyBase(baseAPI, kDevInfoStateWord), m_feature(new (std::nothrow) COSFeature_USBMultiCard) {}

DevAPI_HIDMultiCard::~DevAPI_HIDMultiCard() = default;

uint32_t DevAPI_HIDMultiCard::getDeviceInfo(void*, const _cosDeviceContext*, uint32_t mask, _COSAPI_DevInfo* info) {
    const uint32_t rc = checkInfoRequest(mask, info);
    if (rc != OK) return rc;
    if ((mask & kDevInfoStateWord) != 0) info->stateWord = 0;
    return OK;
}
