// The fingerprint family of the fingerprint disks, written once: every
// operation is one framed command (a command byte and data) through the
// disk's sector exchange, its answer's state and status bytes mapped by
// the Morvek table. A capture runs on the disk: its start (and an abort) is
// written without reading the answer, and each poll reads one answer sector,
// "again" meaning still waiting.
//
//   0x01 enrol [slot]   0x02 verify   0x03 delete [index]   0x04 abort
//   0x05 list           0x07 calibrate
//   0x51 verify state (index << 4)    0x56/0x57 name slot read/write:
//   offset index * 33 (BE16), length 00 21, [the 33-byte slot]
//
// The name slot is a length byte (at most 32) and 32 name bytes. Indices
// that the commands cannot carry whole are refused before anything is sent:
// above 255 for a template, 199 for a name, 15 for the verify state.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "APIs/BaseAPIEx/BaseAPIEx_Dulk.h"
#include "APIs/FPAPI/FPAPI.h"
#include "Protocols/CmdCryptParam.h"
#include "Protocols/CmdSet_Morvek.h"

class FPAPI_SectorDisk : public FPAPI {
public:
    static constexpr size_t kListCapacity = 128;
    static constexpr size_t kNameBytes = 32;
    static constexpr size_t kSlotBytes = kNameBytes + 1;
    static constexpr uint64_t kMaxNameIndex = 199;
    static constexpr uint64_t kMaxTemplateIndex = 0xFF;
    static constexpr uint64_t kMaxVerifyStateIndex = 0x0F;

    static constexpr uint8_t kCmdEnroll = 0x01;
    static constexpr uint8_t kCmdVerify = 0x02;
    static constexpr uint8_t kCmdDelete = 0x03;
    static constexpr uint8_t kCmdAbort = 0x04;
    static constexpr uint8_t kCmdList = 0x05;
    static constexpr uint8_t kCmdCalibrate = 0x07;
    static constexpr uint8_t kCmdVerifyState = 0x51;
    static constexpr uint8_t kCmdReadName = 0x56;
    static constexpr uint8_t kCmdWriteName = 0x57;

    ~FPAPI_SectorDisk() override;

    // The list before, then the start of the enrolment.
    uint32_t enrollFP(void* handle, const _cosDeviceContext* settings, const _COSAPI_EnrollFPMessage* message) override;
    // On completion the template the enrolment added goes to record; a
    // completion that added none is ARGUMENTBAD (the code of the SKF keys'
    // enrolment for the same case), so that no stale record passes for the
    // new template.
    uint32_t getEnrollFPState(void* handle, const _cosDeviceContext* settings, const _COSAPI_GetFPStatusParam* param,
                              _COSAPI_FPRecord* record) override;
    uint32_t verifyFP(void* handle, const _cosDeviceContext* settings, const _COSAPI_VerifyFPMessage* message) override;
    // One result per matched template index.
    uint32_t getVerifyFPState(void* handle, const _cosDeviceContext* settings, const _COSAPI_GetFPStatusParam* param,
                              _COSAPI_VerifyFPResult* results, size_t* count) override;
    uint32_t abortFP(void* handle, const _cosDeviceContext* settings) override;
    uint32_t calibrateFP(void* handle, const _cosDeviceContext* settings) override;
    uint32_t getFPList(void* handle, const _cosDeviceContext* settings, _COSAPI_FPRecord* records,
                       size_t* count) override;
    // records null: every template. Stops at the first failure; templates
    // deleted before it stay deleted.
    uint32_t deleteFP(void* handle, const _cosDeviceContext* settings, const _COSAPI_FPRecord* records,
                      size_t count) override;
    uint32_t writeFPName(void* handle, const _cosDeviceContext* settings, const _COSAPI_FPRecord* record,
                         const char* name) override;
    // *length: the buffer's size in, the name's length with its NUL out.
    uint32_t readFPName(void* handle, const _cosDeviceContext* settings, const _COSAPI_FPRecord* record, char* name,
                        size_t* length) override;
    // *state: 1 verified, 0 not.
    uint32_t getFPVerifyState(void* handle, const _cosDeviceContext* settings, const _COSAPI_FPRecord* record,
                              uint8_t* state) override;

protected:
    // channelKey: commands travel under the exchange's channel key.
    FPAPI_SectorDisk(BaseAPIEx_Dulk* exchange, bool channelKey);

    // BASEAPI_INVALID, then API_PRIVATE_INVALID, else OK.
    uint32_t ready() const;
    // The command written; its answer is left for the next read.
    uint32_t write(void* handle, const _cosDeviceContext* settings, uint8_t cmd, const uint8_t* data,
                   size_t length);
    // One answer sector read, mapped; "again" is DEV_WAITING.
    uint32_t poll(void* handle, const _cosDeviceContext* settings, CmdSet_Morvek& reply);
    // The object checks, then one poll.
    uint32_t checkedPoll(void* handle, const _cosDeviceContext* settings, CmdSet_Morvek& reply);
    // Written, then read until the disk stops asking; mapped.
    uint32_t command(void* handle, const _cosDeviceContext* settings, uint8_t cmd, const uint8_t* data,
                     size_t length, CmdSet_Morvek& reply);

    BaseAPIEx_Dulk* m_baseAPI;  // not owned
    std::unique_ptr<uint8_t> m_private;
    const CmdCryptParam* m_cryptParam;

private:
    // Index records of the answer's bytes, under the list rule (records
    // null: the count only).
    static uint32_t indexRecords(const CmdSet_Morvek& reply, _COSAPI_FPRecord* records, size_t stride,
                                 size_t* count);

    _COSAPI_FPRecord* m_beforeList = nullptr;
    uint64_t m_beforeCount = 0;
    _COSAPI_FPRecord* m_afterList = nullptr;
    uint64_t m_afterCount = 0;
};
