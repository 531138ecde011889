// The fingerprint side of the SKF keys, written once for the four keys that
// carry it whole: one short APDU of class 80 per operation (F1 enrol, F2
// verify, F3 delete, F4 abort, F5 state and match list, F6 template list,
// 7F user identifier), status words and state bytes mapped as on every SKF
// key. The key picks the slot of a new template; the enrolment finds it by
// comparing the template list before and after (the list-diff enrolment).
// A member says only how one command travels (its exchange, its command
// set) and whether its list hands out identifier records.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "APIs/FPAPI/FPAPI.h"

template <class Set>
class FPAPI_SKFKeyBase : public FPAPI {
public:
    static constexpr size_t kListCapacity = 128;
    static constexpr size_t kUserIdBytes = 32;

    ~FPAPI_SKFKeyBase() override;

    // The template list before, then the enrolment command; the message is
    // not read (the key chooses the slot and the presses).
    uint32_t enrollFP(void* handle, const _cosDeviceContext* settings, const _COSAPI_EnrollFPMessage* message) override;
    // The capture state as the code; on completion the new template goes to
    // record (an identifier record when its type is already 2). No new
    // template is ARGUMENTBAD, with or without a record (one given is emptied).
    uint32_t getEnrollFPState(void* handle, const _cosDeviceContext* settings, const _COSAPI_GetFPStatusParam* param,
                              _COSAPI_FPRecord* record) override;
    uint32_t verifyFP(void* handle, const _cosDeviceContext* settings, const _COSAPI_VerifyFPMessage* message) override;
    uint32_t verifyFP(void* handle, const _cosDeviceContext* settings, uint16_t value) override;
    uint32_t getVerifyFPState(void* handle, const _cosDeviceContext* settings, const _COSAPI_GetFPStatusParam* param,
                              _COSAPI_VerifyFPResult* results, size_t* count) override;
    uint32_t abortFP(void* handle, const _cosDeviceContext* settings) override;
    uint32_t calibrateFP(void* handle, const _cosDeviceContext* settings) override;
    uint32_t getFPList(void* handle, const _cosDeviceContext* settings, _COSAPI_FPRecord* records,
                       size_t* count) override;
    // Null records: every template; else exactly one index record.
    uint32_t deleteFP(void* handle, const _cosDeviceContext* settings, const _COSAPI_FPRecord* records,
                      size_t count) override;

    // The key's 32-byte user identifier.
    uint32_t getUserID(void* handle, const _cosDeviceContext* settings, uint8_t* out);

protected:
    explicit FPAPI_SKFKeyBase(bool identifierRecordsInList);

    virtual bool hasTransport() const = 0;
    // One exchange through the member's exchange object, with its
    // parameters fresh for this command.
    virtual uint32_t exchange(void* handle, const _cosDeviceContext* settings, const Set& request, Set& reply) = 0;

private:
    // The exchange object, then the private block and the lists.
    uint32_t checkObjects() const;
    // One command; case 2 with Le 0 without data, else case 3. With
    // replyData the reply set gets its buffer and the bytes come back.
    uint32_t send(void* handle, const _cosDeviceContext* settings, uint8_t ins, uint8_t p1, const uint8_t* data,
                  uint64_t lc, std::vector<uint8_t>* replyData);
    // The state query's state byte, mapped.
    uint32_t pollState(void* handle, const _cosDeviceContext* settings);
    // An identifier record of the key's user identifier.
    uint32_t identifierRecord(void* handle, const _cosDeviceContext* settings, _COSAPI_FPRecord* record);
    // The template list into one of the two lists; the count is only
    // changed when the list was taken.
    uint32_t takeList(void* handle, const _cosDeviceContext* settings, _COSAPI_FPRecord* list, uint64_t* count);

    std::unique_ptr<uint8_t> m_private;
    const bool m_identifierRecordsInList;
    _COSAPI_FPRecord* m_beforeList = nullptr;
    uint64_t m_beforeCount = 0;
    _COSAPI_FPRecord* m_afterList = nullptr;
    uint64_t m_afterCount = 0;
};

class CmdSet_UKeyEx;
class CmdSet_UartUKeyEx;
extern template class FPAPI_SKFKeyBase<CmdSet_UKeyEx>;
extern template class FPAPI_SKFKeyBase<CmdSet_UartUKeyEx>;
