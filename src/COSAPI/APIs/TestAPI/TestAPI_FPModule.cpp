/*
 * Holds the self-test logic the fingerprint modules share, leaving the transport to derived
 * classes. Each test calls the derived checkObjects(), picks its command bytes and hands them to
 * the derived moduleCommand(), which can use prepareCommand() to build the request. The exchange
 * pointer kept here serves only to reach the module's feature flags.
 */
#include "APIs/TestAPI/TestAPI_FPModule.h"

#include <cstring>

#include "APIs/BaseAPIEx/BaseAPIEx.h"
#include "COSFeature_FPModule.h"
#include "Protocols/CmdSet_SModule.h"

TestAPI_FPModule::TestAPI_FPModule(BaseAPIEx* exchange, uint64_t checkValidTimeoutMs, bool checkValidAlways)
    : m_exchange(exchange), m_checkValidTimeoutMs(checkValidTimeoutMs), m_checkValidAlways(checkValidAlways) {}

uint32_t TestAPI_FPModule::prepareCommand(uint8_t cmd, const uint8_t* data, uint64_t length, CmdSet_SModule& request,
                                          CmdSet_SModule& reply, bool readsData) {
    uint32_t rc = request.compose(cmd, data, length);
    if (rc != OK) return rc;
    return readsData ? reply.resetInData() : OK;
}

uint32_t TestAPI_FPModule::testSM4(void* handle, const _cosDeviceContext* settings, uint8_t selector) {
    const uint32_t rc = checkObjects();
    if (rc != OK) return rc;
    // Selector 0 is sent as 0x02, not as 0x00, because 0x00 is the code of the SM2 test.
    const uint8_t data = selector != 0 ? kSelfTestSM4On : kSelfTestSM4Off;
    CmdSet_SModule reply;
    return moduleCommand(handle, settings, kCmdSelfTest, &data, 1, reply, true);
}

uint32_t TestAPI_FPModule::testSM2(void* handle, const _cosDeviceContext* settings, uint8_t* out, uint64_t* length) {
    uint32_t rc = checkObjects();
    if (rc != OK) return rc;
    if (length == nullptr) return ARGUMENTBAD;
    const uint8_t data = kSelfTestSM2;
    CmdSet_SModule reply;
    rc = moduleCommand(handle, settings, kCmdSelfTest, &data, 1, reply, true);
    if (rc != OK) return rc;
    // Even a length query runs the whole test, so asking for the length and then the bytes runs it
    // twice.
    if (out == nullptr) {
        *length = reply.m_inDataLen;
        return OK;
    }
    // *length keeps the caller's capacity here; the needed size is reported only when out is null.
    if (*length < reply.m_inDataLen) return BUFFER_TOO_SMALL;
    std::memcpy(out, reply.m_inData, reply.m_inDataLen);
    *length = reply.m_inDataLen;
    return OK;
}

uint32_t TestAPI_FPModule::checkDeviceValid(void* handle, const _cosDeviceContext* settings) {
    uint32_t rc = checkObjects();
    if (rc != OK) return rc;
    // Safe to follow only after checkObjects() has found the exchange object present.
    const COSFeature_FPModule* feature = m_exchange->m_feature;
    // Unchecked is not valid: without the module's grant nothing is sent and
    // no caller may take the device for checked.
    if (!m_checkValidAlways && (feature == nullptr || !feature->feature3)) return NOT_SUPPORTED;
    CmdSet_SModule reply;
    if (m_checkValidTimeoutMs == 0) return moduleCommand(handle, settings, kCmdCheckValid, nullptr, 0, reply, false);
    // The time-out is set in a local context initialised from settings, so the caller's own
    // context keeps its value.
    _cosDeviceContext timed;
    rc = BaseAPIEx::init_cosctx(settings, &timed);
    if (rc != OK) return rc;
    timed.timeoutValid = 1;
    timed.timeout = m_checkValidTimeoutMs;
    return moduleCommand(handle, &timed, kCmdCheckValid, nullptr, 0, reply, false);
}
