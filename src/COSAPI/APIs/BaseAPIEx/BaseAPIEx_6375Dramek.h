// The exchange of the 6375 key: one SAFE frame is written, then the answer
// is polled for: up to 100 reads, the k-th unanswered one followed by a
// pause of k ms. An answer with status 4 (busy) or bytes that are no answer
// count as unanswered. The whole command runs under the exchange's lock, so
// that two threads sharing the key never take each other's answers. Where
// the answer's tag is compared (raw commands), an answer carrying the tag of
// an earlier command came after that command gave up: it is passed over and
// the key polled on. An APDU answer's tag is not compared, so it is taken.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <mutex>

#include "APIs/BaseAPIEx/BaseAPIEx.h"
#include "Protocols/CmdProtocal_6375Dramek.h"
#include "Protocols/ProtocalParam_6375Dramek.h"

class BaseAPIEx_6375Dramek : public BaseAPIEx {
public:
    static constexpr uint64_t kWriteBufferBytes = 8192;
    static constexpr uint64_t kReadBufferBytes = 16384;
    static constexpr uint32_t kMaxReads = 100;

    BaseAPIEx_6375Dramek();
    ~BaseAPIEx_6375Dramek() override;

    // No answer within the reads: DEV_TIMEOUT. Crypt and control parameters
    // are not used.
    uint32_t sendCommand(void* handle, const _cosDeviceContext* settings, const CmdCryptParam* crypt,
                         const CmdControlParam* control, ProtocalParam_6375Dramek* param, const CmdSet* request,
                         CmdSet* reply);
    // Always NOT_SUPPORTED.
    uint32_t sendOutput(void* handle, const _cosDeviceContext* settings, const CmdCryptParam* crypt,
                        const CmdControlParam* control, ProtocalParam_6375Dramek* param, const CmdSet* request);
    uint32_t sendInput(void* handle, const _cosDeviceContext* settings, const CmdCryptParam* crypt,
                       const CmdControlParam* control, ProtocalParam_6375Dramek* param, CmdSet* reply);

private:
    // How many earlier commands' tags are kept.
    static constexpr size_t kEarlierTags = 16;

    // Both under m_commandMutex.
    bool isEarlierTag(uint16_t tag) const;
    void rememberTag(uint16_t tag);

    std::mutex m_commandMutex;
    // Oldest first; the first m_earlierCount entries hold tags.
    std::array<uint16_t, kEarlierTags> m_earlierTags{};
    size_t m_earlierCount = 0;
};
