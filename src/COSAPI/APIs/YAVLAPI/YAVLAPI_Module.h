// The authenticator extras as module commands 0x50 to 0x56, 0x5F, 0xA5 and
// 0xA6 (CmdSet_SModule). The members differ only in the exchange that
// carries a command: a member derives from YAVLAPI_Module and gives its
// transact.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "APIs/BaseAPIEx/BaseAPIEx.h"
#include "APIs/YAVLAPI/YAVLAPI.h"
#include "Protocols/CmdSet_SModule.h"

namespace YAVLCommand {
constexpr uint8_t kSetSelfData = 0x50;
constexpr uint8_t kSetTemplate = 0x51;
constexpr uint8_t kGetTemplate = 0x52;
constexpr uint8_t kSetHash = 0x53;
constexpr uint8_t kGetHash = 0x54;
constexpr uint8_t kSetFingerName = 0x55;
constexpr uint8_t kGetFingerName = 0x56;
constexpr uint8_t kFido = 0x5F;
constexpr uint8_t kGetMultiFinger = 0xA5;
constexpr uint8_t kSetMultiFinger = 0xA6;
}  // namespace YAVLCommand

class YAVLAPI_Module : public YAVLAPI {
public:
    static constexpr size_t kSelfDataBytes = 32;
    static constexpr size_t kHashBytes = 32;
    // The name field: the characters, then zeros to this size.
    static constexpr size_t kNameFieldBytes = 96;
    static constexpr uint8_t kMultiFingerOn = 0x55;
    static constexpr uint8_t kMultiFingerOff = 0xFF;
    // The finger travels as one index byte.
    static constexpr uint64_t kMaxFingerIndex = 0xFF;

    ~YAVLAPI_Module() override;

    uint32_t setSelfData(void* handle, const _cosDeviceContext* settings, const uint8_t* data,
                         size_t length) override;
    uint32_t setTemplate(void* handle, const _cosDeviceContext* settings, const _COSAPI_FPRecord* finger,
                         const uint8_t* data, size_t length) override;
    uint32_t getTemplate(void* handle, const _cosDeviceContext* settings, const _COSAPI_FPRecord* finger,
                         uint8_t* buffer, size_t* length) override;
    uint32_t setHash(void* handle, const _cosDeviceContext* settings, const _COSAPI_FPRecord* finger,
                     const uint8_t* hash, size_t length) override;
    uint32_t getHash(void* handle, const _cosDeviceContext* settings, const _COSAPI_FPRecord* finger, uint8_t* buffer,
                     size_t* length) override;
    uint32_t setFingerName(void* handle, const _cosDeviceContext* settings, const _COSAPI_FPRecord* finger,
                           const char* name) override;
    uint32_t getFingerName(void* handle, const _cosDeviceContext* settings, const _COSAPI_FPRecord* finger,
                           char* buffer, size_t* length) override;
    uint32_t sendFidoCommand(void* handle, const _cosDeviceContext* settings, const uint8_t* command,
                             size_t commandLength, uint8_t* buffer, size_t* length) override;
    uint32_t setMultiFingerFlag(void* handle, const _cosDeviceContext* settings, uint8_t on) override;
    uint32_t getMultiFingerFlag(void* handle, const _cosDeviceContext* settings, uint8_t* on) override;

protected:
    explicit YAVLAPI_Module(BaseAPIEx* base);

    // One module command over the member's exchange with the caller's
    // context; the exchange's code, not yet the mapped status.
    virtual uint32_t transact(void* handle, const _cosDeviceContext* settings, const CmdSet_SModule& request,
                              CmdSet_SModule& reply) = 0;

private:
    // "BASEAPI_INVALID", API_PRIVATE_INVALID or 0.
    uint32_t checkEntry() const;
    // Composes, sends and maps the status. readsData: the reply's buffer is
    // made ready for data.
    uint32_t exchange(void* handle, const _cosDeviceContext* settings, uint8_t command, const uint8_t* data,
                      size_t length, CmdSet_SModule& reply, bool readsData);
    // The finger's index byte; "ARGUMENTBAD" for a missing or non-index
    // record and for an index that one byte cannot carry.
    static uint32_t fingerByte(const _COSAPI_FPRecord* finger, uint8_t* index);
    // A command with one index byte whose whole reply data is the result.
    uint32_t readFingerData(void* handle, const _cosDeviceContext* settings, uint8_t command,
                            const _COSAPI_FPRecord* finger, CmdSet_SModule& reply);

    BaseAPIEx* m_base;  // not owned
    std::unique_ptr<uint8_t> m_private;
};
