// What the fingerprint families of the two HID fingerprint key generations
// share: APDUs of class FE through the HID report exchange (a fresh default
// ProtocalParam_HIDKey per command, status words mapped as on the SKF keys),
// the template list in the key's own record form, and the list-diff
// enrolment that finds a new template by comparing the list before and
// after. The generations differ in the record form (one index byte, or a
// 32-byte template identifier) and in a few command bytes, given by each
// class.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "APIs/FPAPI/FPAPI.h"

class BaseAPIEx_HIDKey;
class CmdSet_UKeyEx;

class FPAPI_HIDKeyBase : public FPAPI {
public:
    static constexpr size_t kListCapacity = 128;
    static constexpr uint8_t kCla = 0xFE;
    static constexpr uint8_t kInsEnroll = 0x71;
    static constexpr uint8_t kInsVerify = 0x72;
    static constexpr uint8_t kInsDelete = 0x73;
    static constexpr uint8_t kInsState = 0x75;
    static constexpr uint8_t kInsList = 0x76;
    static constexpr uint8_t kListP1 = 0x80;

    ~FPAPI_HIDKeyBase() override;

    // The list taken before the enrolment, then the enrolment command.
    uint32_t enrollFP(void* handle, const _cosDeviceContext* settings, const _COSAPI_EnrollFPMessage* message) override;
    // Polls; on completion the new template goes to record. No new template
    // in the list after a completed enrolment is ARGUMENTBAD (the code of the
    // SKF keys' enrolment for the same case): the record would otherwise
    // keep what it held before.
    uint32_t getEnrollFPState(void* handle, const _cosDeviceContext* settings, const _COSAPI_GetFPStatusParam* param,
                              _COSAPI_FPRecord* record) override;
    uint32_t verifyFP(void* handle, const _cosDeviceContext* settings, const _COSAPI_VerifyFPMessage* message) override;
    uint32_t calibrateFP(void* handle, const _cosDeviceContext* settings) override;
    uint32_t getFPList(void* handle, const _cosDeviceContext* settings, _COSAPI_FPRecord* records,
                       size_t* count) override;

protected:
    // recordBytes: 1 for index records, 32 for template identifiers.
    FPAPI_HIDKeyBase(BaseAPIEx_HIDKey* baseAPI, size_t recordBytes);

    // Exchange object, then private block.
    uint32_t checkObjects() const;
    // One APDU composed by the caller; the status word mapped.
    uint32_t send(void* handle, const _cosDeviceContext* settings, const CmdSet_UKeyEx& request,
                  CmdSet_UKeyEx& reply);
    uint32_t sendCase1(void* handle, const _cosDeviceContext* settings, uint8_t ins, uint8_t p1, uint8_t p2,
                       CmdSet_UKeyEx& reply);
    uint32_t sendCase2(void* handle, const _cosDeviceContext* settings, uint8_t ins, uint8_t p1, uint8_t p2,
                       uint64_t le, CmdSet_UKeyEx& reply);
    uint32_t sendCase3(void* handle, const _cosDeviceContext* settings, uint8_t ins, uint8_t p1, uint8_t p2,
                       const uint8_t* data, size_t length, CmdSet_UKeyEx& reply);
    // The state query (FE 75 00 00) and its state byte mapped.
    uint32_t pollState(void* handle, const _cosDeviceContext* settings, uint64_t le);
    // The enrolment command of the generation.
    virtual uint32_t sendEnroll(void* handle, const _cosDeviceContext* settings) = 0;
    virtual uint32_t sendVerify(void* handle, const _cosDeviceContext* settings) = 0;
    // A reply of n records in the key's form into records.
    uint32_t recordsFrom(const uint8_t* reply, size_t n, _COSAPI_FPRecord* records) const;
    // A reply returned to a caller's buffer (null: the length only).
    static uint32_t copyOut(const uint8_t* reply, size_t replyLength, uint8_t* out, size_t* length);

    BaseAPIEx_HIDKey* m_baseAPI;  // not owned
    std::unique_ptr<uint8_t> m_private;
    const size_t m_recordBytes;
    _COSAPI_FPRecord* m_beforeList = nullptr;
    uint64_t m_beforeCount = 0;
    _COSAPI_FPRecord* m_afterList = nullptr;
    uint64_t m_afterCount = 0;
};
