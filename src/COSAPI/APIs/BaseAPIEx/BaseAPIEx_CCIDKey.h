// The exchange of smart cards behind a CCID reader: one APDU (or raw bytes)
// per command through the CCID transport, completed by the T=0 procedure
// the cards expect of the host: a 6C xx answer has the command resent with
// the corrected Le, and 61 xx answers are followed by GET RESPONSE rounds
// whose data is joined. The reader reset powers the card on and returns its
// answer to reset. The status word itself is left to the caller.
#pragma once

#include <cstdint>
#include <string>

#include "APIs/BaseAPIEx/BaseAPIEx.h"
#include "Protocols/ProtocalParam_CCIDKey.h"

class BaseAPIEx_CCIDKey : public BaseAPIEx {
public:
    BaseAPIEx_CCIDKey();
    ~BaseAPIEx_CCIDKey() override;

    // Takes the reader's named lock for the device name, so that a resend
    // and the GET RESPONSE rounds stay with the command they complete, even
    // against other connections to the same reader.
    uint32_t initCommunicateMutex(const uint8_t* name, uint64_t len) override;

    // One command with the T=0 procedure; crypt and control parameters are
    // not used. Library codes.
    uint32_t sendCommand(void* handle, const _cosDeviceContext* settings, const CmdCryptParam* crypt,
                         const CmdControlParam* control, ProtocalParam_CCIDKey* param, const CmdSet* request,
                         CmdSet* reply);
    // Powers the card on; atr null asks for the length of the answer to
    // reset. The transport's code converted.
    uint32_t resetReader(void* handle, const _cosDeviceContext* settings, uint8_t* atr, uint64_t* atrLen);
    // NOT_SUPPORTED: every command writes then reads.
    uint32_t sendOutput(void* handle, const _cosDeviceContext* settings, const CmdCryptParam* crypt,
                        const CmdControlParam* control, ProtocalParam_CCIDKey* param, const CmdSet* request);
    uint32_t sendInput(void* handle, const _cosDeviceContext* settings, const CmdCryptParam* crypt,
                       const CmdControlParam* control, ProtocalParam_CCIDKey* param, CmdSet* reply);

    const std::string& lockName() const { return m_lockName; }

private:
    void releaseLock();

    void* m_lock = nullptr;
    std::string m_lockName;
};
