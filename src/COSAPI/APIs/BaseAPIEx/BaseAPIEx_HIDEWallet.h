// The exchange of the HID e-wallets. Commands travel in the report trains of
// the HID keys, with a channel byte after the header of the first report;
// the first report of a reply carries a status byte there, 0xBF announcing a
// wrong channel. Plain commands carry the exchange's plain channel byte,
// encrypted ones the channel of their crypt parameters (the session's). On a
// wrong-channel answer the command is sent once more; after a plain command
// the plain channel first switches between 0xD0 and 0xC0 and keeps its new
// value for later commands.
#pragma once

#include <cstdint>
#include <string>

#include "APIs/BaseAPIEx/BaseAPIEx_HidTrain.h"
#include "APIs/BaseAPIEx/HidReportTrain.h"
#include "Protocols/CmdProtocal_HIDEWallet.h"
#include "Protocols/ProtocalParam_HIDEWallet.h"

class BaseAPIEx_HIDEWallet : public BaseAPIEx_HidTrain {
public:
    static constexpr uint8_t kFirstPlainChannel = 0xD0;
    static constexpr uint8_t kOtherPlainChannel = 0xC0;
    static constexpr uint8_t kWrongChannelStatus = 0xBF;

    BaseAPIEx_HIDEWallet();
    // Every command then reads the trailing report when trailingRead is
    // nonzero, and never when it is zero, whatever the record says.
    explicit BaseAPIEx_HIDEWallet(uint8_t trailingRead);
    ~BaseAPIEx_HIDEWallet() override;

    // 0xD0 becomes 0xC0, any other value 0xD0; returns 0.
    uint32_t switchPalinChannelID();
    uint8_t plainChannel() const { return m_plainChannel; }

    // Sends a wrapped command as a report train on the command's channel: a
    // command of its own, so what already waits goes first.
    uint32_t write_report(void* handle, const _cosDeviceContext* settings, const CmdCryptParam* crypt,
                          const ProtocalParam_HIDEWallet* param, const uint8_t* data, uint64_t len);
    // Receives one reply train; *outLen is the capacity on entry and the
    // reply length after. A wrong-channel status: COMMAND_INVALID.
    uint32_t read_report(void* handle, const _cosDeviceContext* settings, const CmdCryptParam* crypt,
                         const ProtocalParam_HIDEWallet* param, uint8_t* out, uint64_t* outLen);

    // One command, repeated once after a wrong-channel answer. The control
    // record is not read. Library codes.
    uint32_t sendCommand(void* handle, const _cosDeviceContext* settings, const CmdCryptParam* crypt,
                         const CmdControlParam* control, ProtocalParam_HIDEWallet* param, const CmdSet* request,
                         CmdSet* reply);
    // The halves are not offered: a train is only ever read after its command.
    uint32_t sendOutput(void* handle, const _cosDeviceContext* settings, const CmdCryptParam* crypt,
                        const CmdControlParam* control, ProtocalParam_HIDEWallet* param, const CmdSet* request);
    uint32_t sendInput(void* handle, const _cosDeviceContext* settings, const CmdCryptParam* crypt,
                       const CmdControlParam* control, ProtocalParam_HIDEWallet* param, CmdSet* reply);

private:
    // The report train of a command already started (or its resend).
    uint32_t writeTrain(void* handle, const _cosDeviceContext* settings, const CmdCryptParam* crypt,
                        const ProtocalParam_HIDEWallet* param, const uint8_t* data, uint64_t len);
    // The channel byte and the status byte each take one byte of the first
    // report, between the header and the length.
    static constexpr uint64_t kFirstReportBytes = 1;

    static uint32_t checkRecord(const ProtocalParam_HIDEWallet* param, bool sending);

    uint8_t m_plainChannel = kFirstPlainChannel;
};
