// The behaviour shared by the match-on-chip fingerprint modules: the module
// enrols and matches by itself, the library sends one-byte module commands
// (CmdSet_SModule) and the caller polls the capture state. Templates live in
// numbered slots inside the module.
//
// A member class derives from FPAPI_MOCModule, gives its row of the member
// table (time-outs, index table rule, feature needs, poll tries) and its
// exchange: how one module command travels over its transport, and, for
// modules that push their capture state, how one frame is received without
// a command.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>

#include "APIs/BaseAPIEx/BaseAPIEx.h"
#include "APIs/FPAPI/FPAPI.h"
#include "Protocols/CmdSet_SModule.h"
#include "Protocols/RecvParser_SModule.h"

// Module commands of the match-on-chip modules.
namespace MOCCommand {
constexpr uint8_t kDeleteTemplates = 0x0C;
constexpr uint8_t kDeleteAllTemplates = 0x0D;
constexpr uint8_t kReadIndexTable = 0x1F;
constexpr uint8_t kReadSecondIndexTable = 0x1E;
constexpr uint8_t kStartEnroll = 0x31;
constexpr uint8_t kStartVerify = 0x32;
constexpr uint8_t kStartVerifyList = 0x33;
constexpr uint8_t kPollCapture = 0xF1;
constexpr uint8_t kAbortCapture = 0xF2;
constexpr uint8_t kCalibrate = 0x40;
constexpr uint8_t kReadSysParam = 0xA1;
constexpr uint8_t kCompareTemplates = 0xA3;
constexpr uint8_t kWriteUserBlock = 0xA5;
constexpr uint8_t kReadUserBlock = 0xA6;
constexpr uint8_t kStartImageCapture = 0x46;
constexpr uint8_t kImageBlock = 0x47;
}  // namespace MOCCommand

// The module's system parameters, passed through verbatim.
struct _AutoModuleSysParam {
    uint8_t bytes[38];
};

// Operations that may carry a time-out of their own.
enum class MOCOperation : size_t {
    ReadSysParam,
    DeleteTemplates,
    ReadIndexTable,
    StartEnroll,
    StartVerify,
    EnrollPoll,
    VerifyPoll,
    Abort,
    Calibrate,
    Compare,
    UserBlock,
    PushedPoll,  // listening for a capture state the module sends by itself
    Count
};

// One member's row of the member table.
struct MOCModuleTraits {
    // Milliseconds per operation; 0 passes the caller's context unchanged.
    // A member that overrides sendFor carries them in its own way (the HID
    // member as the per-report time-out).
    std::array<uint32_t, static_cast<size_t>(MOCOperation::Count)> timeoutMs;
    // USB members take every byte of the index table; the others exactly the
    // first kIndexTableBytes and refuse a shorter table.
    bool wholeIndexTable;
    // The list verification (0x33) is offered only when the module's feature
    // record says so.
    bool listVerifyNeedsFeature;
    // The module may push its capture state (feature record's fifth flag).
    bool mayPushStatus;
    // Image type 3: a capture whose image is read in numbered blocks.
    bool chunkedImage = false;
    // Polls sent for one poll while the module asks for the command again
    // (DEV_FP_RETRY).
    unsigned pollTries = 1;
    // The enrolment slot is taken before the start command is sent, whatever
    // the module answers.
    bool storesIndexBeforeEnroll = false;
};

class FPAPI_MOCModule : public FPAPI {
public:
    // Slots 0 to 255 of the fixed-size index table.
    static constexpr size_t kIndexTableBytes = 32;
    // Reply bytes of a match: slot (2) and value (2).
    static constexpr size_t kMatchReplyBytes = 4;
    // The count returned when the caller's array is shorter than the list.
    static constexpr uint32_t kListTooLong = 0xFFFFFFFF;

    ~FPAPI_MOCModule() override;

    uint32_t enrollFP(void* handle, const _cosDeviceContext* settings, const _COSAPI_EnrollFPMessage* message) override;
    uint32_t getEnrollFPState(void* handle, const _cosDeviceContext* settings, const _COSAPI_GetFPStatusParam* param,
                              _COSAPI_FPRecord* record) override;
    using FPAPI::verifyFP;
    uint32_t verifyFP(void* handle, const _cosDeviceContext* settings, const _COSAPI_VerifyFPMessage* message) override;
    uint32_t getVerifyFPState(void* handle, const _cosDeviceContext* settings, const _COSAPI_GetFPStatusParam* param,
                              _COSAPI_VerifyFPResult* results, size_t* count) override;
    uint32_t abortFP(void* handle, const _cosDeviceContext* settings) override;
    uint32_t calibrateFP(void* handle, const _cosDeviceContext* settings) override;
    uint32_t getFPList(void* handle, const _cosDeviceContext* settings, _COSAPI_FPRecord* records,
                       size_t* count) override;
    uint32_t deleteFP(void* handle, const _cosDeviceContext* settings, const _COSAPI_FPRecord* records,
                      size_t count) override;
    // Types 0 to 2 arrive in one reply; type 3 (members with chunkedImage)
    // takes a new capture, waits for the finger, reads the blocks and always
    // aborts the capture at the end.
    uint32_t getSensorImage(void* handle, const _cosDeviceContext* settings, uint8_t imageType, uint8_t* out,
                            size_t* length) override;

    // Image type 3 of the chunked read.
    static constexpr uint8_t kChunkedImageType = 3;
    // Bytes of one block of a chunked image.
    static constexpr uint64_t kImageBlockBytes = 3400;
    // How long a chunked read waits for the finger, and the pause between
    // two state queries while it waits.
    static constexpr uint32_t kDefaultImageWaitLimitMs = 60000;
    static constexpr uint32_t kImageWaitPauseMs = 5;
    void setImageWaitLimitMs(uint32_t limitMs) { m_imageWaitLimitMs = limitMs; }

    uint32_t readSysPara(void* handle, const _cosDeviceContext* settings, _AutoModuleSysParam* out);
    uint32_t deleteCharacter(void* handle, const _cosDeviceContext* settings, uint64_t index, uint64_t count);
    uint32_t deleteAllCharacters(void* handle, const _cosDeviceContext* settings);
    // command: kReadIndexTable or kReadSecondIndexTable.
    uint32_t readIndexTable(void* handle, const _cosDeviceContext* settings, uint8_t command,
                            _COSAPI_FPRecord* records, size_t* count);

protected:
    FPAPI_MOCModule(BaseAPIEx* base, const MOCModuleTraits& traits);

    // One module command over the member's transport with the given context;
    // the exchange's code, not yet the mapped status.
    virtual uint32_t transact(void* handle, const _cosDeviceContext* settings, const CmdSet_SModule& request,
                              CmdSet_SModule& reply) = 0;
    // One module command of an operation: by default the operation's
    // time-out goes into a copy of the context and the command to transact.
    // Members whose exchange takes its time-outs elsewhere override it.
    virtual uint32_t sendFor(void* handle, const _cosDeviceContext* settings, MOCOperation operation,
                             const CmdSet_SModule& request, CmdSet_SModule& reply);
    // The member's time-out of an operation in milliseconds; 0 for none.
    uint32_t timeoutOf(MOCOperation operation) const {
        return m_traits.timeoutMs[static_cast<size_t>(operation)];
    }
    // Receives one frame without sending; members without pushed status
    // never call it.
    virtual uint32_t listen(void* handle, const _cosDeviceContext* settings, CmdSet_SModule& reply);

    // "BASEAPI_INVALID", API_PRIVATE_INVALID or 0.
    uint32_t checkEntry() const;
    // Composes, sends with the operation's time-out, maps the status.
    // readsData: the reply's buffer is made ready for data.
    uint32_t exchange(void* handle, const _cosDeviceContext* settings, MOCOperation operation, uint8_t command,
                      const uint8_t* data, size_t length, CmdSet_SModule& reply, bool readsData);
    // The same with a time-out in milliseconds (0: the context unchanged).
    uint32_t exchangeWithin(void* handle, const _cosDeviceContext* settings, uint32_t timeoutMs, uint8_t command,
                            const uint8_t* data, size_t length, CmdSet_SModule& reply, bool readsData);

    // The template slot a record addresses; "ARGUMENTBAD" for a record this
    // member does not take.
    virtual uint32_t recordSlot(const _COSAPI_FPRecord& record, uint64_t* slot) const;
    // What an enrolment poll reporting completion does with the out record.
    virtual uint32_t finishEnroll(void* handle, const _cosDeviceContext* settings, _COSAPI_FPRecord* record);
    // Fills the result of a match.
    virtual uint32_t finishMatch(void* handle, const _cosDeviceContext* settings, uint16_t slot, uint16_t value,
                                 _COSAPI_VerifyFPResult* result);

    BaseAPIEx* m_base;
    // The private block; the serial member hands it to its repeating
    // exchange.
    std::unique_ptr<RecvParser_SModule> m_private;
    // The slot of the last enrolment started through this object; none until
    // then.
    std::optional<uint64_t> m_enrollIndex;

private:
    // Composes the request and, for readsData, readies the reply's buffer.
    static uint32_t prepareExchange(uint8_t command, const uint8_t* data, size_t length, CmdSet_SModule& request,
                                    CmdSet_SModule& reply, bool readsData);
    // A copy of the settings with the time-out, or the settings for 0.
    static const _cosDeviceContext* contextWithin(const _cosDeviceContext* settings, uint32_t timeoutMs,
                                                  _cosDeviceContext* copy);
    const _cosDeviceContext* contextFor(const _cosDeviceContext* settings, MOCOperation operation,
                                        _cosDeviceContext* copy) const;
    // Image type 3 between the start of the capture and its abort.
    uint32_t readChunkedImage(void* handle, const _cosDeviceContext* settings, uint8_t* out, size_t* length);
    bool pushesStatus() const;
    // One poll of the capture state: 0xF1, or a pushed frame.
    uint32_t pollCapture(void* handle, const _cosDeviceContext* settings, MOCOperation operation,
                         CmdSet_SModule& reply);

    const MOCModuleTraits& m_traits;
    uint32_t m_imageWaitLimitMs = kDefaultImageWaitLimitMs;
};
