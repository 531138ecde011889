// The exchange of the devices on the HID transport. A wrapped command is cut
// into a train of fixed-size reports, each opened by the send header; the
// first carries the channel filter byte and the command's 16-bit length.
// The answer comes back as a train of the same form and is joined before it
// is unwrapped. A named lock per device ("COSAPI_Lock_" and the device name)
// is held from the wrap of a command to the unwrap of its reply, so the
// trains of two commands never interleave within the process.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>

#include "APIs/BaseAPIEx/BaseAPIEx.h"
#include "Protocols/CmdProtocal_HIDKey.h"
#include "Protocols/ProtocalParam_HIDKey.h"

class BaseAPIEx_HIDKey : public BaseAPIEx {
public:
    // Longest device name taken into the lock name.
    static constexpr uint64_t kMaxLockNameSource = 512;
    static constexpr const char* kLockPrefix = "COSAPI_Lock_";
    // A wrapped command and a reply carry their length in 16 bits.
    static constexpr uint64_t kMaxTrainBytes = 0xFFFF;
    // Reports read for one report of the reply before giving up: empty reads
    // and reports of another channel are dropped, but not without end.
    static constexpr unsigned kMaxReadsPerReport = 256;
    static constexpr uint32_t kEmptyReadSleepMs = 1;

    BaseAPIEx_HIDKey();
    // Every command then reads the trailing report when trailingRead is
    // nonzero, and never when it is zero, whatever the record says.
    explicit BaseAPIEx_HIDKey(uint8_t trailingRead);
    ~BaseAPIEx_HIDKey() override;

    // Makes the named lock of the device; a lock made before is released.
    uint32_t initCommunicateMutex(const uint8_t* name, uint64_t len) override;

    // Sends a wrapped command as a report train.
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

    // The named lock's name; empty until initCommunicateMutex.
    const std::string& lockName() const { return m_lockName; }

    const uint8_t m_overrideTrailingRead;
    const uint8_t m_trailingReadValue;

private:
    // A report train's geometry must leave room for data in every report.
    static uint32_t checkRecord(const ProtocalParam_HIDKey* param, bool sending);
    // Reads one report of the reply; first: apply the channel filter.
    uint32_t readOneReport(void* handle, const _deviceContext* ctx, const ProtocalParam_HIDKey& param, bool first,
                           uint8_t* report, uint64_t* received);

    void* m_lock = nullptr;
    std::string m_lockName;
    std::recursive_mutex m_commandMutex;
};
