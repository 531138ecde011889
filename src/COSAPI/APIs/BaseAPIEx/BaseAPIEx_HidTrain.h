// What the exchanges over HID report trains share (the HID keys and the HID
// e-wallets): the named command lock made at set-up, the trailing-read
// override of the constructor, the per-report context, and the command
// skeleton: under the lock, wrap the request into a frame, run the train
// (the exchange's writes and reads, with any repetition of its own), and
// unwrap the reply.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "APIs/BaseAPIEx/BaseAPIEx.h"
#include "APIs/BaseAPIEx/HidCommandLock.h"

class BaseAPIEx_HidTrain : public BaseAPIEx {
public:
    ~BaseAPIEx_HidTrain() override;

    // Makes the named lock of the device; a lock made before is released.
    uint32_t initCommunicateMutex(const uint8_t* name, uint64_t len) override;
    // The named lock's name; empty until initCommunicateMutex.
    const std::string& lockName() const { return m_lock.name(); }

    // Nonzero: every command reads the trailing report when
    // m_trailingReadValue is nonzero, and never when it is zero, whatever
    // the record says.
    const uint8_t m_overrideTrailingRead;
    const uint8_t m_trailingReadValue;

protected:
    // Writes a frame and reads the reply into out; *outLen is the capacity
    // on entry and the reply length after.
    using Train = std::function<uint32_t(const uint8_t* frame, uint64_t frameLen, uint8_t* out, uint64_t* outLen)>;

    BaseAPIEx_HidTrain();
    explicit BaseAPIEx_HidTrain(uint8_t trailingRead);

    // The settings' context for one report write or read: the time-out is
    // the record's per-report one when it gives one, else the caller's.
    static uint32_t reportContext(const _cosDeviceContext* settings, Phase phase, uint64_t timeoutMs,
                                  _deviceContext* ctx);
    // One command under the lock. Library codes. A command whose train
    // failed, or whose reply was refused, leaves owed what the device still
    // has to send (reportTimeoutMs: the record's per-report time-out).
    uint32_t runCommand(void* handle, const _cosDeviceContext* settings, uint64_t reportTimeoutMs,
                        const CmdCryptParam* crypt, ProtocalParam* param, const CmdSet* request, CmdSet* reply,
                        const Train& train);

private:
    HidCommandLock m_lock;
};
