#include "APIs/TestAPI/TestAPI_SerialFPModule.h"

#include <cstring>
#include <new>

#include "APIs/BaseAPIEx/BaseAPIEx_SerialFPModule.h"
#include "COSFeature_FPModule.h"
#include "Protocols/CmdSet_SModule.h"
#include "Protocols/ProtocalParam_SerialFPModule.h"

TestAPI_SerialFPModule::TestAPI_SerialFPModule(BaseAPIEx_SerialFPModule* baseAPI)
    : m_baseAPI(baseAPI), m_private(new (std::nothrow) RecvParser_SModule()) {}

TestAPI_SerialFPModule::~TestAPI_SerialFPModule() = default;

uint32_t TestAPI_SerialFPModule::checkObjects() const {
    if (m_baseAPI == nullptr) return BASEAPI_INVALID;
    if (!m_private) return API_PRIVATE_INVALID;
    return OK;
}

uint32_t TestAPI_SerialFPModule::moduleCommand(void* handle, const _cosDeviceContext* settings, uint8_t cmd,
                                               const uint8_t* data, uint64_t length, CmdSet_SModule& reply,
                                               bool readsData) {
    CmdSet_SModule request;
    uint32_t rc = request.compose(cmd, data, length);
    if (rc != OK) return rc;
    if (readsData) {
        rc = reply.resetInData();
        if (rc != OK) return rc;
    }
    ProtocalParam_SerialFPModule param;
    rc = m_baseAPI->sendCommand(handle, settings, m_baseAPI->m_activeCryptParam, nullptr, &param, &request, &reply,
                                m_private.get());
    if (rc != OK) return rc;
    return RecvParser_SModule::receiveData2COSRet(reply.m_status);
}

uint32_t TestAPI_SerialFPModule::testSM4(void* handle, const _cosDeviceContext* settings, uint8_t selector) {
    const uint32_t rc = checkObjects();
    if (rc != OK) return rc;
    const uint8_t data = selector != 0 ? kSelfTestSM4On : kSelfTestSM4Off;
    CmdSet_SModule reply;
    return moduleCommand(handle, settings, kCmdSelfTest, &data, 1, reply, true);
}

uint32_t TestAPI_SerialFPModule::testSM2(void* handle, const _cosDeviceContext* settings, uint8_t* out,
                                         uint64_t* length) {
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

uint32_t TestAPI_SerialFPModule::checkDeviceValid(void* handle, const _cosDeviceContext* settings) {
    uint32_t rc = checkObjects();
    if (rc != OK) return rc;
    const COSFeature_FPModule* feature = m_baseAPI->m_feature;
    if (feature == nullptr || !feature->feature3) return OK;
    _cosDeviceContext timed;
    rc = BaseAPIEx::init_cosctx(settings, &timed);
    if (rc != OK) return rc;
    timed.timeoutValid = 1;
    timed.timeout = kCheckValidTimeoutMs;
    CmdSet_SModule reply;
    return moduleCommand(handle, &timed, kCmdCheckValid, nullptr, 0, reply, false);
}
