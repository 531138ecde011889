/*
 * Drives a sensor's reset, chip select, bus and interrupt level through the USB bridge with one
 * opcode frame per call. The two line setters only write their frame, while the bus operations and
 * the level query use writeAndRead, which collects the bridge's answer in a second transfer. Each
 * public operation checks m_baseAPI first, because both private helpers rely on it.
 */
#include "APIs/SPIAPI/SPIAPI_WBFFPModule.h"

#include <cstring>
#include <new>

#include "APIs/BaseAPIEx/BaseAPIEx_USBMockSPI.h"
#include "Protocols/CmdSet_Simplest.h"
#include "Protocols/RecvParser_Simplest.h"

SPIAPI_WBFFPModule::SPIAPI_WBFFPModule(BaseAPIEx_USBMockSPI* baseAPI)
    : m_baseAPI(baseAPI), m_private(new (std::nothrow) uint8_t(0)) {}

SPIAPI_WBFFPModule::~SPIAPI_WBFFPModule() = default;

uint32_t SPIAPI_WBFFPModule::writeOnly(void* handle, const _cosDeviceContext* settings,
                                       const CmdSet_Simplest& request) {
    ProtocalParam_USBMockSPI param;
    return m_baseAPI->sendOutput(handle, settings, nullptr, nullptr, &param, &request);
}

uint32_t SPIAPI_WBFFPModule::writeAndRead(void* handle, const _cosDeviceContext* settings,
                                          const CmdSet_Simplest& request, CmdSet_Simplest& reply) {
    // The answer is fetched only after the frame went out, and reply is reset before the input
    // transfer fills it. Each transfer gets its own protocol parameters.
    uint32_t rc = writeOnly(handle, settings, request);
    if (rc != OK) return rc;
    rc = reply.resetInData();
    if (rc != OK) return rc;
    ProtocalParam_USBMockSPI param;
    rc = m_baseAPI->sendInput(handle, settings, nullptr, nullptr, &param, &reply);
    if (rc != OK) return rc;
    // A completed transfer does not mean the operation worked: the bridge's status byte decides
    // the result.
    return RecvParser_Simplest::receiveData2COSRet(reply.m_status);
}

uint32_t SPIAPI_WBFFPModule::sensorSetReset(void* handle, const _cosDeviceContext* settings, uint8_t level) {
    if (m_baseAPI == nullptr) return BASEAPI_INVALID;
    CmdSet_Simplest request;
    // Any nonzero level counts as high, so 7 sends 0x92 just as 1 does.
    request.compose(level == 0 ? kOpResetLow : kOpResetHigh);
    // No answer is fetched, so OK says only that the output transfer succeeded.
    return writeOnly(handle, settings, request);
}

uint32_t SPIAPI_WBFFPModule::setCS(void* handle, const _cosDeviceContext* settings, uint8_t level) {
    if (m_baseAPI == nullptr) return BASEAPI_INVALID;
    CmdSet_Simplest request;
    request.compose(level == 0 ? kOpCsLow : kOpCsHigh);
    return writeOnly(handle, settings, request);
}

uint32_t SPIAPI_WBFFPModule::spiWrite(void* handle, const _cosDeviceContext* settings, const uint8_t* data,
                                      size_t length) {
    if (m_baseAPI == nullptr) return BASEAPI_INVALID;
    CmdSet_Simplest request;
    uint32_t rc = request.compose(kOpWrite, data, length);
    if (rc != OK) return rc;
    // A write beyond 16 bits of length is refused by the framer (DATA_LEN_ERROR).
    CmdSet_Simplest reply;
    // The reply is read for its status alone; any data in it are dropped.
    return writeAndRead(handle, settings, request, reply);
}

uint32_t SPIAPI_WBFFPModule::spiRead(void* handle, const _cosDeviceContext* settings, uint8_t* buffer,
                                     size_t* length) {
    if (m_baseAPI == nullptr) return BASEAPI_INVALID;
    if (length == nullptr) return ARGUMENTBAD;
    // The wanted count travels in 16 bits: a larger one would ask for less.
    if (*length > kMaxBusBytes) return ARGUMENTBAD;
    CmdSet_Simplest request;
    // The limit check above keeps this cast exact; 65,536 would otherwise become 0.
    request.compose(kOpRead, static_cast<uint16_t>(*length));
    CmdSet_Simplest reply;
    const uint32_t rc = writeAndRead(handle, settings, request, reply);
    if (rc != OK) return rc;
    const size_t received = static_cast<size_t>(reply.m_inDataLen);
    if (buffer == nullptr) {
        *length = received;
        return OK;
    }
    // *length serves as both the wanted count and the buffer's capacity. If 4 bytes were wanted
    // and 6 came, nothing is copied and *length stays 4, although the bus read has already taken
    // place.
    if (*length < received) return BUFFER_TOO_SMALL;
    if (received > 0) std::memcpy(buffer, reply.m_inData, received);
    *length = received;
    return OK;
}

uint32_t SPIAPI_WBFFPModule::getIntLevel(void* handle, const _cosDeviceContext* settings, uint8_t* level) {
    if (m_baseAPI == nullptr) return BASEAPI_INVALID;
    if (level == nullptr) return ARGUMENTBAD;
    CmdSet_Simplest request;
    request.compose(kOpIntLevel, static_cast<uint16_t>(1));
    CmdSet_Simplest reply;
    const uint32_t rc = writeAndRead(handle, settings, request, reply);
    if (rc != OK) return rc;
    // A good status can still come without data, so the count is tested before the first byte is
    // read; *level is then left unchanged.
    if (reply.m_inDataLen == 0) return RECEIVE_DATA_INVALID;
    *level = reply.m_inData[0];
    return OK;
}
