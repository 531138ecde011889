// The exchange of the devices on the HID transport. A wrapped command is cut
// into a train of fixed-size reports, each opened by the send header; the
// first carries the channel filter byte and the command's 16-bit length.
// The answer comes back as a train of the same form and is joined before it
// is unwrapped. A named lock per device ("COSAPI_Lock_" and the device name)
// is held from the wrap of a command to the unwrap of its reply, so the
// trains of two commands never interleave within the process.
#pragma once

#include <cstdint>
#include <string>

#include "APIs/BaseAPIEx/BaseAPIEx_HidTrain.h"
#include "APIs/BaseAPIEx/HidReportTrain.h"
#include "Protocols/CmdProtocal_HIDKey.h"
#include "Protocols/ProtocalParam_HIDKey.h"

class BaseAPIEx_HIDKey : public BaseAPIEx_HidTrain {
public:
    // A wrapped command and a reply carry their length in 16 bits.
    static constexpr uint64_t kMaxTrainBytes = HidReportTrain::kMaxTrainBytes;
    static constexpr unsigned kMaxReadsPerReport = HidReportTrain::kMaxReadsPerReport;

    BaseAPIEx_HIDKey();
    // Every command then reads the trailing report when trailingRead is
    // nonzero, and never when it is zero, whatever the record says.
    explicit BaseAPIEx_HIDKey(uint8_t trailingRead);
    ~BaseAPIEx_HIDKey() override;

    // Sends a wrapped command as a report train: a command of its own, so
    // what already waits goes first.
    uint32_t write_report(void* handle, const _cosDeviceContext* settings, const ProtocalParam_HIDKey* param,
                          const uint8_t* data, uint64_t len);
    // Receives one reply train into out; *outLen is the capacity on entry
    // and the reply length after.
    uint32_t read_report(void* handle, const _cosDeviceContext* settings, const ProtocalParam_HIDKey* param,
                         uint8_t* out, uint64_t* outLen);

    // One command. The control record is not read. Library codes.
    uint32_t sendCommand(void* handle, const _cosDeviceContext* settings, const CmdCryptParam* crypt,
                         const CmdControlParam* control, ProtocalParam_HIDKey* param, const CmdSet* request,
                         CmdSet* reply);
    // The halves are not offered: a train is only ever read after its command.
    uint32_t sendOutput(void* handle, const _cosDeviceContext* settings, const CmdCryptParam* crypt,
                        const CmdControlParam* control, ProtocalParam_HIDKey* param, const CmdSet* request);
    uint32_t sendInput(void* handle, const _cosDeviceContext* settings, const CmdCryptParam* crypt,
                       const CmdControlParam* control, ProtocalParam_HIDKey* param, CmdSet* reply);

private:
    // The report train of a command already started.
    uint32_t writeTrain(void* handle, const _cosDeviceContext* settings, const ProtocalParam_HIDKey* param,
                        const uint8_t* data, uint64_t len);
    // A report train's geometry must leave room for data in every report.
    static uint32_t checkRecord(const ProtocalParam_HIDKey* param, bool sending);
    static HidReportTrain::Layout layoutOf(const ProtocalParam_HIDKey& param, bool sending);
    // 1 with the channel filter byte, else 0.
    static uint64_t filterBytes(const ProtocalParam_HIDKey& param);
};
