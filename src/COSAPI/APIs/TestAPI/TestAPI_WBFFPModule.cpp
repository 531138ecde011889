/*
 * Runs the fingerprint self-tests over the WBF device's exchange. The test methods check the
 * objects first, since moduleCommand uses m_baseAPI unchecked, then send a command and its
 * optional selector byte through moduleCommand. That method returns the first failure among
 * composing, exchange and module status.
 */
#include "APIs/TestAPI/TestAPI_WBFFPModule.h"

#include <cstring>
#include <new>

#include "APIs/BaseAPIEx/BaseAPIEx_WBFKey.h"
#include "COSFeature_FPModule.h"
#include "Protocols/CmdSet_SModule.h"
#include "Protocols/RecvParser_SModule.h"

TestAPI_WBFFPModule::TestAPI_WBFFPModule(BaseAPIEx_WBFKey* baseAPI)
    : m_baseAPI(baseAPI), m_private(new (std::nothrow) uint8_t(0)) {}

TestAPI_WBFFPModule::~TestAPI_WBFFPModule() = default;

uint32_t TestAPI_WBFFPModule::checkObjects() const {
    if (m_baseAPI == nullptr) return BASEAPI_INVALID;
    if (!m_private) return API_PRIVATE_INVALID;
    return OK;
}

uint32_t TestAPI_WBFFPModule::moduleCommand(void* handle, const _cosDeviceContext* settings, uint8_t cmd,
                                            const uint8_t* data, uint64_t length, CmdSet_SModule& reply,
                                            bool readsData) {
    CmdSet_SModule request;
    uint32_t rc = request.compose(cmd, data, length);
    if (rc != OK) return rc;
    // The reply's input side is reset only for commands that read data back, and before the
    // exchange that fills it.
    if (readsData) {
        rc = reply.resetInData();
        if (rc != OK) return rc;
    }
    ProtocalParam_WBFKey param;
    rc = m_baseAPI->sendCommand(handle, settings, m_baseAPI->m_activeCryptParam, nullptr, &param, &request, &reply);
    if (rc != OK) return rc;
    return RecvParser_SModule::receiveData2COSRet(reply.m_status);
}

uint32_t TestAPI_WBFFPModule::testSM4(void* handle, const _cosDeviceContext* settings, uint8_t selector) {
    const uint32_t rc = checkObjects();
    if (rc != OK) return rc;
    const uint8_t data = selector != 0 ? kSelfTestSM4On : kSelfTestSM4Off;
    CmdSet_SModule reply;
    return moduleCommand(handle, settings, kCmdSelfTest, &data, 1, reply, true);
}

// The self-test runs before out is looked at, so a length query with a null out costs a full run,
// and fetching the data afterwards runs it again. A short buffer returns BUFFER_TOO_SMALL and
// leaves *length as it was.
uint32_t TestAPI_WBFFPModule::testSM2(void* handle, const _cosDeviceContext* settings, uint8_t* out, uint64_t* length) {
    uint32_t rc = checkObjects();
    if (rc != OK) return rc;
    if (length == nullptr) return ARGUMENTBAD;
    const uint8_t data = kSelfTestSM2;
    CmdSet_SModule reply;
    rc = moduleCommand(handle, settings, kCmdSelfTest, &data, 1, reply, true);
    if (rc != OK) return rc;
    if (out == nullptr) {
        *length = reply.m_inDataLen;
        return OK;
    }
    if (*length < reply.m_inDataLen) return BUFFER_TOO_SMALL;
    std::memcpy(out, reply.m_inData, reply.m_inDataLen);
    *length = reply.m_inDataLen;
    return OK;
}

uint32_t TestAPI_WBFFPModule::checkDeviceValid(void* handle, const _cosDeviceContext* settings) {
    const uint32_t rc = checkObjects();
    if (rc != OK) return rc;
    const COSFeature_FPModule* feature = m_baseAPI->m_feature;
    // Without a feature record, or with feature3 unset, no command is sent and the result is OK,
    // so OK alone does not show that the module answered.
    if (feature == nullptr || !feature->feature3) return OK;
    CmdSet_SModule reply;
    return moduleCommand(handle, settings, kCmdCheckValid, nullptr, 0, reply, false);
}
