/*
 * Guards each disk operation with a check of the exchange object and, except in APDU pass-through,
 * the private block, then delegates to m_blocks or, for APDUs, straight to the exchange. A connect
 * first sets up the communication mutex and then authenticates the host, so it succeeds only if
 * both steps do. Authentication writes and the loader switch use the exchange's channel
 * parameters, while serial-number, ISO and APDU traffic passes none.
 */
#include "APIs/DevAPI/disks/DevAPI_SafeDisk.h"

#include <cstring>
#include <new>

#include "Protocols/CmdControlParam.h"
#include "Protocols/CmdSet_UKeyBin.h"

// The private block is a single byte whose value is not used; only its presence matters. If its
// allocation fails, the constructor still completes and ready() reports API_PRIVATE_INVALID later.
DevAPI_SafeDisk::DevAPI_SafeDisk(BaseAPIEx_SafeDisk* exchange)
    : m_blocks(exchange), m_private(new (std::nothrow) uint8_t(0)) {}

uint32_t DevAPI_SafeDisk::ready() const {
    return secure_disk::Ready(m_blocks.exchange(), m_private.get());
}

uint32_t DevAPI_SafeDisk::getSupportedDevInfo(uint32_t* mask) {
    return secure_disk::StoreMask(mask, kSupportedDevInfo);
}

uint32_t DevAPI_SafeDisk::getDeviceInfo(void* handle, const _cosDeviceContext* settings, uint32_t mask,
                                        _COSAPI_DevInfo* info) {
    uint32_t rc = secure_disk::CheckInfoRequest(*this, m_blocks.exchange(), m_private.get(), mask, info);
    if (rc != OK) return rc;
    // Unsupported bits were refused above, so this is the case of an empty mask: it succeeds
    // without touching the disk or info.
    if ((mask & 0x8) == 0) return OK;
    return m_blocks.readSerial(handle, settings, info->serialNumber);
}

uint32_t DevAPI_SafeDisk::initdevice(void* handle, const _cosDeviceContext* settings, const uint8_t* deviceName,
                                     size_t length) {
    uint32_t rc = ready();
    if (rc != OK) return rc;
    // The mutex setup comes first because externalAuth already exchanges commands with the disk.
    rc = m_blocks.exchange()->initCommunicateMutex(deviceName, length);
    if (rc != OK) return rc;
    return externalAuth(handle, settings, kConnectKeyIndex);
}

// Clearing is the switch to the loader, so the disk gets the same block write as from
// diskToLoader.
uint32_t DevAPI_SafeDisk::clearCOS(void* handle, const _cosDeviceContext* settings) {
    return diskToLoader(handle, settings);
}

uint32_t DevAPI_SafeDisk::diskToLoader(void* handle, const _cosDeviceContext* settings) {
    const uint32_t rc = ready();
    if (rc != OK) return rc;
    return m_blocks.diskToLoader(handle, settings, m_blocks.channel());
}

uint32_t DevAPI_SafeDisk::getChallenge(void* handle, const _cosDeviceContext* settings, uint8_t* out,
                                       size_t* length) {
    const uint32_t rc = ready();
    if (rc != OK) return rc;
    return m_blocks.getChallenge(handle, settings, out, length);
}

uint32_t DevAPI_SafeDisk::externalAuth(void* handle, const _cosDeviceContext* settings, size_t keyIndex) {
    const uint32_t rc = ready();
    if (rc != OK) return rc;
    return m_blocks.externalAuth(handle, settings, keyIndex, m_blocks.channel());
}

uint32_t DevAPI_SafeDisk::innerExternalAuth(void* handle, const _cosDeviceContext* settings, size_t keyIndex,
                                            const uint8_t* data, size_t length) {
    const uint32_t rc = ready();
    if (rc != OK) return rc;
    return m_blocks.innerExternalAuth(handle, settings, keyIndex, data, length, m_blocks.channel());
}

uint32_t DevAPI_SafeDisk::writeISO(void* handle, const _cosDeviceContext* settings, size_t offset,
                                   const uint8_t* data, size_t length) {
    const uint32_t rc = ready();
    if (rc != OK) return rc;
    return m_blocks.writeISO(handle, settings, offset, data, length);
}

uint32_t DevAPI_SafeDisk::readISO(void* handle, const _cosDeviceContext* settings, size_t offset, uint8_t* out,
                                  size_t* length) {
    const uint32_t rc = ready();
    if (rc != OK) return rc;
    return m_blocks.readISO(handle, settings, offset, out, length);
}

uint32_t DevAPI_SafeDisk::writeSN(void* handle, const _cosDeviceContext* settings, const uint8_t* serialNumber,
                                  size_t length) {
    const uint32_t rc = ready();
    if (rc != OK) return rc;
    return m_blocks.writeSN(handle, settings, serialNumber, length);
}

// Wraps the APDU in a request, runs it and copies back the raw answer. The command has already run
// when the output size is looked at, so a call with a null out executes it too and reports the
// answer's length.
uint32_t DevAPI_SafeDisk::sendCommandEx(void* handle, const _cosDeviceContext* settings, _COSAPI_CMDSET_TYPE type,
                                        const uint8_t* in, size_t inLength, uint8_t* out, size_t* outLength) {
    if (in == nullptr || outLength == nullptr || m_blocks.exchange() == nullptr) return BASEAPI_INVALID;
    if (type != kCmdSetAPDU) return NOT_SUPPORTED;
    CmdSet_UKeyBin request;
    uint32_t rc = request.compose(in, inLength);
    if (rc != OK) return rc;
    CmdSet_UKeyBin reply;
    rc = reply.resetInData();
    if (rc != OK) return rc;
    ProtocalParam_SafeDisk param;
    const CmdControlParam control{};
    rc = m_blocks.exchange()->sendCommand(handle, settings, nullptr, &control, &param, &request, &reply);
    if (rc != OK) return rc;
    const size_t answer = reply.m_inDataLen;
    if (out == nullptr) {
        *outLength = answer;
        return OK;
    }
    // On this path *outLength keeps the caller's value and nothing is copied; calling again with
    // more room sends the command a second time.
    if (*outLength < answer) return BUFFER_TOO_SMALL;
    if (answer > 0) std::memcpy(out, reply.m_inData, answer);
    *outLength = answer;
    return OK;
}
