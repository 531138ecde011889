// What the device management of the SKF keys shares (the HID, serial,
// vendor-class and cascade keys): device information read from the key's
// device-information record (APDU 80 04), the exchange's set-up and the raw
// command, whose reply comes back as the exchange delivered it with no
// status judged. A key kind is a row of three facts: its binding (how a
// command travels), the command set its device information travels in and
// the one its raw command travels in.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>

#include "APIs/DevAPI/DevAPI.h"
#include "APIs/DevAPI/ModuleSteps.h"
#include "Protocols/RecvParser_SKF.h"

// The reading of the device-information record, the same for every kind.
class SKFKeyDeviceInfo {
public:
    // The groups the keys fill: serial number, state word, record count,
    // first enrolment index and the enrolment counts.
    static constexpr uint32_t kSupportedMask = 0x121818;
    static constexpr uint8_t kCla = 0x80;
    static constexpr uint8_t kInsDevInfo = 0x04;
    // The serial number and the firmware version word of the record.
    static constexpr size_t kSerialOffset = 164;
    static constexpr size_t kSerialBytes = 32;
    static constexpr size_t kVersionOffset = 198;
    static constexpr size_t kRecordMinBytes = kVersionOffset + 2;

    // Fills the asked groups from the record; a record too short for a group
    // asked is RECEIVE_DATA_INVALID with nothing written.
    static uint32_t fill(uint32_t mask, const uint8_t* record, uint64_t length, _COSAPI_DevInfo* info);
};

template <class Binding, class InfoSet, class RawSet>
class DevAPI_SKFKeyBase : public DevAPI {
public:
    using Exchange = typename Binding::Exchange;

    explicit DevAPI_SKFKeyBase(Exchange* baseAPI) : m_baseAPI(baseAPI), m_private(new (std::nothrow) uint8_t(0)) {}
    ~DevAPI_SKFKeyBase() override = default;

    uint32_t getSupportedDevInfo(uint32_t* mask) override {
        if (mask == nullptr) return ARGUMENTBAD;
        *mask = SKFKeyDeviceInfo::kSupportedMask;
        return OK;
    }

    // The record is asked for whatever the mask, 0 included.
    uint32_t getDeviceInfo(void* handle, const _cosDeviceContext* settings, uint32_t mask,
                           _COSAPI_DevInfo* info) override {
        if (m_baseAPI == nullptr) return BASEAPI_INVALID;
        if (!m_private) return API_PRIVATE_INVALID;
        if (info == nullptr) return ARGUMENTBAD;
        uint32_t supported = 0;
        uint32_t rc = getSupportedDevInfo(&supported);
        if (rc != OK) return rc;
        if ((mask & ~supported) != 0) return NOT_SUPPORTED;
        InfoSet request;
        InfoSet reply;
        rc = request.compose(SKFKeyDeviceInfo::kCla, SKFKeyDeviceInfo::kInsDevInfo, 0, 0, uint64_t{0});
        if (rc != OK) return rc;
        rc = reply.resetInData();
        if (rc != OK) return rc;
        rc = Binding::send(m_baseAPI, handle, settings, &request, &reply);
        if (rc != OK) return rc;
        rc = RecvParser_SKF::receiveData2COSRet(reply.m_sw);
        if (rc != OK) return rc;
        return SKFKeyDeviceInfo::fill(mask, reply.m_inData, reply.m_inDataLen, info);
    }

    // The exchange's named lock, where it has one.
    uint32_t initdevice(void*, const _cosDeviceContext*, const uint8_t* deviceName, size_t length) override {
        if (m_baseAPI == nullptr) return BASEAPI_INVALID;
        return m_baseAPI->initCommunicateMutex(deviceName, length);
    }

    // The caller's bytes in the raw command set; out null takes the reply
    // length only, a shorter *outLength is BUFFER_TOO_SMALL with it kept.
    // The private block is not tested.
    uint32_t sendCommand(void* handle, const _cosDeviceContext* settings, const uint8_t* in, size_t inLength,
                         uint8_t* out, size_t* outLength) override {
        if (in == nullptr || outLength == nullptr || m_baseAPI == nullptr) return BASEAPI_INVALID;
        RawSet request;
        RawSet reply;
        uint32_t rc = request.compose(in, inLength);
        if (rc != OK) return rc;
        rc = reply.resetInData();
        if (rc != OK) return rc;
        rc = Binding::send(m_baseAPI, handle, settings, &request, &reply);
        if (rc != OK) return rc;
        return ModuleSteps::copyOut(reply.m_inData, reply.m_inDataLen, out, outLength);
    }

protected:
    Exchange* m_baseAPI;  // not owned
    std::unique_ptr<uint8_t> m_private;
};
