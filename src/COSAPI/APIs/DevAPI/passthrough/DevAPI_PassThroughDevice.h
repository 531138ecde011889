// What the device-management classes of the pass-through devices share (the
// SAFE-frame key, the CCore TF card and block disk, the Bluetooth keyboard
// and printer, the HID e-wallet): no information groups, the exchange's set-up, and the raw
// command that sends the caller's bytes as a CmdSet_BinStream and copies the
// reply out as it came, with no status interpreted.
//
// A class is a row of three facts: its exchange, whether it keeps a private
// block, and how it answers device information.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>

#include "APIs/DevAPI/DevAPI.h"
#include "APIs/DevAPI/ModuleSteps.h"
#include "Protocols/CmdCryptParam.h"
#include "Protocols/CmdSet_BinStream.h"

enum class PassThroughInfo {
    NotSupported,  // every request NOT_SUPPORTED
    MaskZeroOnly,  // after the checks, mask 0 succeeds with nothing sent
};

template <class Exchange>
class DevAPI_PassThroughDevice : public DevAPI {
public:
    ~DevAPI_PassThroughDevice() override = default;

    uint32_t getSupportedDevInfo(uint32_t* mask) override {
        if (mask == nullptr) return ARGUMENTBAD;
        *mask = 0;
        return OK;
    }

    uint32_t getDeviceInfo(void*, const _cosDeviceContext*, uint32_t mask, _COSAPI_DevInfo* info) override {
        if (m_info == PassThroughInfo::NotSupported) return NOT_SUPPORTED;
        if (m_baseAPI == nullptr) return BASEAPI_INVALID;
        if (m_hasPrivate && !m_private) return API_PRIVATE_INVALID;
        if (info == nullptr) return ARGUMENTBAD;
        uint32_t supported = 0;
        const uint32_t rc = getSupportedDevInfo(&supported);
        if (rc != OK) return rc;
        return (mask & ~supported) != 0 ? NOT_SUPPORTED : OK;
    }

    // The exchange's named lock, where it has one.
    uint32_t initdevice(void*, const _cosDeviceContext*, const uint8_t* deviceName, size_t length) override {
        if (m_baseAPI == nullptr) return BASEAPI_INVALID;
        return m_baseAPI->initCommunicateMutex(deviceName, length);
    }

protected:
    DevAPI_PassThroughDevice(Exchange* baseAPI, bool hasPrivate, PassThroughInfo info)
        : m_baseAPI(baseAPI),
          m_private(hasPrivate ? new (std::nothrow) uint8_t(0) : nullptr),
          m_hasPrivate(hasPrivate),
          m_info(info) {}

    // The raw command with the exchange's record param (and crypt, where the
    // exchange encrypts). out null: the reply length goes to *outLength; a
    // smaller *outLength: BUFFER_TOO_SMALL with *outLength kept. The private
    // block is not tested.
    template <class Param>
    uint32_t passThrough(void* handle, const _cosDeviceContext* settings, Param& param, const uint8_t* in,
                         size_t inLength, uint8_t* out, size_t* outLength, const CmdCryptParam* crypt = nullptr) {
        if (in == nullptr || outLength == nullptr || m_baseAPI == nullptr) return BASEAPI_INVALID;
        CmdSet_BinStream request;
        CmdSet_BinStream reply;
        uint32_t rc = request.compose(in, inLength);
        if (rc != OK) return rc;
        rc = reply.resetInData();
        if (rc != OK) return rc;
        rc = m_baseAPI->sendCommand(handle, settings, crypt, nullptr, &param, &request, &reply);
        if (rc != OK) return rc;
        return ModuleSteps::copyOut(reply.m_inData, reply.m_inDataLen, out, outLength);
    }

    Exchange* m_baseAPI;  // not owned
    std::unique_ptr<uint8_t> m_private;

private:
    const bool m_hasPrivate;
    const PassThroughInfo m_info;
};
