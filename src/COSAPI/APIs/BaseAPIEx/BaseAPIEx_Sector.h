// What the secure disks' sector exchanges (SafeDisk, Dulk, DulkZQ) share.
// A command is two transport calls through the disk transport: a vendor
// WRITE BUFFER command carrying the 512-byte command sector, and a vendor
// READ BUFFER command fetching the answer sector, read again while the disk
// answers "again". The framer packs and checks the sectors; the exchange's
// own crypt parameters hold the family's channel key, which callers pass for
// channel traffic.
//
// One command holds the exchange's lock from its write to its last read, so
// two threads sharing the device never interleave commands. A disk that
// keeps answering "again" is read again after a short pause until
// m_rereadDeadlineMs have passed, then DEV_TIMEOUT.
#pragma once

#include <cstdint>
#include <mutex>

#include "APIs/BaseAPIEx/BaseAPIEx.h"
#include "APIs/BaseAPIEx/DiskChannelSettings.h"
#include "Protocols/ProtocalParam_SafeDisk.h"

class BaseAPIEx_Sector : public BaseAPIEx {
public:
    static constexpr uint64_t kCdbBytes = 16;
    // Vendor WRITE BUFFER and READ BUFFER command blocks of the command channel.
    static const uint8_t m_thirdPartyWrite[kCdbBytes];
    static const uint8_t m_thirdPartyRead[kCdbBytes];
    // One answer sector.
    static constexpr uint64_t kSectorReadLen = 512;
    // How long a disk may keep answering "again".
    static constexpr uint64_t kRereadDeadlineMs = 15000;
    // Pause between two reads of a disk that answered "again".
    static constexpr uint32_t kRereadPauseMs = 5;

    ~BaseAPIEx_Sector() override;

    // The re-read deadline of this exchange (kRereadDeadlineMs unless changed).
    uint64_t m_rereadDeadlineMs = kRereadDeadlineMs;

protected:
    // Takes ownership of framer; the channel key goes into m_cryptParam.
    BaseAPIEx_Sector(CmdProtocal* framer, const DiskChannelSettings::Key& channelKey);

    // Puts a channel key into the exchange's crypt parameters.
    void setChannelKey(const DiskChannelSettings::Key& channelKey);

    // Bytes one read asks for, by the family's rule.
    virtual uint64_t readLength(const ProtocalParam_Sector& record) const = 0;
    // What a command changes in its record copy before the read phase.
    virtual void prepareCommandRead(ProtocalParam_Sector& record) const = 0;

    // The write phase: the wrapped request, nothing read back. Sets the
    // record's write flag.
    uint32_t output(void* handle, const _cosDeviceContext* settings, const CmdCryptParam* crypt,
                    ProtocalParam_Sector* record, const CmdSet* request);
    // One read. out null: the count received goes to *outLen; a smaller
    // *outLen: BUFFER_TOO_SMALL.
    uint32_t inputCore(void* handle, const _cosDeviceContext* settings, const CmdCryptParam* crypt,
                       ProtocalParam_Sector* record, CmdSet* set, uint8_t* out, uint64_t* outLen);
    // The read phase: one read, or reads until the disk stops answering
    // "again" (control null or set to re-read).
    uint32_t input(void* handle, const _cosDeviceContext* settings, const CmdCryptParam* crypt,
                   const CmdControlParam* control, ProtocalParam_Sector* record, CmdSet* reply);
    // Write with the write block, then read with the read block, on the
    // caller's copy of the record.
    uint32_t command(void* handle, const _cosDeviceContext* settings, const CmdCryptParam* crypt,
                     const CmdControlParam* control, ProtocalParam_Sector& copy, const CmdSet* request,
                     CmdSet* reply);

    std::recursive_mutex m_commandLock;
};

// The typed operations of one family on its own record class (the caller's
// record is written only by sendOutput and sendInputCore, which set its
// write flag; sendCommand works on a copy).
template <class Record>
class BaseAPIEx_SectorOf : public BaseAPIEx_Sector {
public:
    // The write phase. Library codes.
    uint32_t sendOutput(void* handle, const _cosDeviceContext* settings, const CmdCryptParam* crypt,
                        const CmdControlParam* /*control*/, Record* param, const CmdSet* request) {
        return output(handle, settings, crypt, param, request);
    }
    // One read into out (null: only the count).
    uint32_t sendInputCore(void* handle, const _cosDeviceContext* settings, const CmdCryptParam* crypt,
                           const CmdControlParam* /*control*/, Record* param, CmdSet* set, uint8_t* out,
                           uint64_t* outLen) {
        return inputCore(handle, settings, crypt, param, set, out, outLen);
    }
    // The read phase, re-reading while the control record asks for it.
    uint32_t sendInput(void* handle, const _cosDeviceContext* settings, const CmdCryptParam* crypt,
                       const CmdControlParam* control, Record* param, CmdSet* reply) {
        if (param == nullptr) return ARGUMENTBAD;
        return input(handle, settings, crypt, control, param, reply);
    }
    // Write with the write block, then read with the read block.
    uint32_t sendCommand(void* handle, const _cosDeviceContext* settings, const CmdCryptParam* crypt,
                         const CmdControlParam* control, const Record* param, const CmdSet* request, CmdSet* reply) {
        if (param == nullptr) return ARGUMENTBAD;
        Record copy = *param;
        return command(handle, settings, crypt, control, copy, request, reply);
    }

protected:
    using BaseAPIEx_Sector::BaseAPIEx_Sector;
};
