// The module frame codec (EF 01 FF FF, 00, flag, length n, payload, CRC-16),
// shared by every protocol that carries module frames. The first byte picks
// the mode:
//   0  decode: the rest is a received frame, checked and unwrapped as a
//      module reply, a raw module frame and an APDU reply, with the CRC at
//      the frame's end or after the payload, with or without a session key;
//   1  round trip: the rest is a payload, framed (plain or encrypted) and
//      read back;
//   2  round trip of a module command: a command byte and its data, framed
//      and unwrapped as the module's answer.
//
// A decoded frame must lie within the bytes given, carry the CRC this file
// computes on its own, and deliver what its payload holds; an encoded frame
// must decode to what went in.
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "FuzzCheck.h"
#include "FuzzReader.h"
#include "Protocols/CmdSet_SModule.h"
#include "Protocols/CmdSet_SModuleBin.h"
#include "Protocols/CmdSet_UKeyEx.h"
#include "Protocols/ModuleFrame.h"
#include "ReplyKinds.h"
#include "WireFrames.h"

namespace {

constexpr uint8_t kOptionCrypt = 0x01;
constexpr uint8_t kOptionCrcAfterPayload = 0x02;
constexpr uint8_t kOptionNoBuffer = 0x04;

uint16_t be16(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }

bool sameBytes(const uint8_t* a, const uint8_t* b, uint64_t length) {
    return length == 0 || std::memcmp(a, b, length) == 0;
}

void decode(FuzzReader& input, uint8_t options) {
    CmdCryptParam crypt;
    const bool keyed = (options & kOptionCrypt) != 0;
    if (keyed) LoadSessionKey(crypt);
    const CmdCryptParam* key = keyed ? &crypt : nullptr;
    const ModuleFrameCrcAt crcAt =
        (options & kOptionCrcAfterPayload) != 0 ? ModuleFrameCrcAt::AfterPayload : ModuleFrameCrcAt::FrameEnd;
    const ReplyBuffer buffer = (options & kOptionNoBuffer) != 0 ? ReplyBuffer::None : ReplyBuffer::Full;
    const std::vector<uint8_t> frame = input.rest();
    const uint8_t* in = frame.data();
    const uint64_t size = frame.size();

    const uint8_t* payload = nullptr;
    uint64_t payloadLen = 0;
    uint8_t flag = 0;
    const uint32_t checked = ModuleFrame::checkFrame(in, size, crcAt, &payload, &payloadLen, &flag);
    CheckLibraryCode(checked);
    if (checked == OK) {
        FUZZ_CHECK(payload == in + ModuleFrame::kHeaderBytes);
        FUZZ_CHECK(payloadLen == be16(in + 6));
        FUZZ_CHECK(payloadLen + ModuleFrame::kOverheadBytes <= size);
        if (crcAt == ModuleFrameCrcAt::FrameEnd) FUZZ_CHECK(payloadLen + ModuleFrame::kOverheadBytes == size);
        FUZZ_CHECK(be16(payload + payloadLen) == WireKermit(payload, payloadLen));
        FUZZ_CHECK(flag == in[5]);
    }

    CmdSet_SModule module;
    PrepareReply(module, buffer, 0);
    const uint32_t moduleRc = ModuleFrame::unwrapSModule(key, in, size, &module, crcAt);
    CheckLibraryCode(moduleRc);
    if (moduleRc == OK) {
        FUZZ_CHECK(checked == OK);
        if ((flag & ModuleFrame::kFlagEncrypted) == 0) {
            // A plain reply: the status byte, then the rest of the payload.
            FUZZ_CHECK(module.m_status == payload[0]);
            FUZZ_CHECK(module.m_inDataLen == payloadLen - 1);
            if (buffer == ReplyBuffer::Full) FUZZ_CHECK(sameBytes(module.m_inData, payload + 1, payloadLen - 1));
        } else {
            FUZZ_CHECK(keyed);
            FUZZ_CHECK(module.m_inDataLen < payloadLen);
        }
    }

    CmdSet_SModuleBin raw;
    PrepareReply(raw, buffer, 0);
    const uint32_t rawRc = ModuleFrame::unwrapSModuleBin(in, size, &raw, crcAt, RECEIVE_DATA_INVALID);
    CheckLibraryCode(rawRc);
    if (rawRc == OK) {
        FUZZ_CHECK(checked == OK);
        // The frame as received, less the last two bytes given.
        FUZZ_CHECK(raw.m_inDataLen == size - ModuleFrame::kCrcBytes);
        if (buffer == ReplyBuffer::Full) FUZZ_CHECK(sameBytes(raw.m_inData, in, raw.m_inDataLen));
    }

    CmdSet_UKeyEx apdu;
    PrepareReply(apdu, buffer, 0);
    const uint32_t apduRc = ModuleFrame::unwrapApdu(key, in, size, &apdu, &apdu.m_sw, crcAt);
    CheckLibraryCode(apduRc);
    if (apduRc == OK) {
        FUZZ_CHECK(checked == OK);
        if ((flag & ModuleFrame::kFlagEncrypted) == 0) {
            FUZZ_CHECK(apdu.m_inDataLen + 2 == payloadLen);
            FUZZ_CHECK(apdu.m_sw == be16(payload + payloadLen - 2));
        }
    }
}

void roundTrip(FuzzReader& input, uint8_t options) {
    CmdCryptParam crypt;
    const bool keyed = (options & kOptionCrypt) != 0;
    if (keyed) LoadSessionKey(crypt);
    const CmdCryptParam* key = keyed ? &crypt : nullptr;
    const std::vector<uint8_t> payload = input.rest();
    // The cipher takes no empty input; every command framed with a key has
    // at least its command byte.
    if (keyed && payload.empty()) return;

    uint64_t needed = 0;
    uint32_t rc = ModuleFrame::wrapPayload(key, payload.data(), payload.size(), nullptr, &needed);
    const uint64_t sent = keyed ? ModuleFrame::encryptedSize(payload.size()) : payload.size();
    if (sent > ModuleFrame::kMaxPayloadBytes) {
        FUZZ_CHECK(rc == DATA_LEN_ERROR);
        return;
    }
    FUZZ_CHECK(rc == OK);
    FUZZ_CHECK(needed == sent + ModuleFrame::kOverheadBytes);
    std::vector<uint8_t> frame(needed);
    uint64_t frameLen = frame.size();
    FUZZ_CHECK(ModuleFrame::wrapPayload(key, payload.data(), payload.size(), frame.data(), &frameLen) == OK);
    FUZZ_CHECK(frameLen == needed);
    FUZZ_CHECK(sameBytes(frame.data(), ModuleFrame::kSyncBytes, sizeof(ModuleFrame::kSyncBytes)));
    FUZZ_CHECK(frame[4] == 0x00 && frame[5] == (keyed ? ModuleFrame::kFlagEncrypted : 0x00));
    FUZZ_CHECK(be16(frame.data() + 6) == sent);
    FUZZ_CHECK(be16(frame.data() + frameLen - 2) == WireKermit(frame.data() + ModuleFrame::kHeaderBytes, sent));

    const uint8_t* received = nullptr;
    uint64_t receivedLen = 0;
    uint8_t flag = 0;
    FUZZ_CHECK(ModuleFrame::checkFrame(frame.data(), frameLen, ModuleFrameCrcAt::FrameEnd, &received, &receivedLen,
                                       &flag) == OK);
    ModuleFrame::Payload opened;
    FUZZ_CHECK(ModuleFrame::openPayload(key, received, receivedLen, flag, &opened) == OK);
    FUZZ_CHECK(opened.size() == payload.size());
    FUZZ_CHECK(sameBytes(opened.data(), payload.data(), payload.size()));

    // A smaller buffer is refused with nothing written past it.
    if (frameLen > 0) {
        uint64_t shortLen = frameLen - 1;
        std::vector<uint8_t> small(shortLen);
        FUZZ_CHECK(ModuleFrame::wrapPayload(key, payload.data(), payload.size(), small.data(), &shortLen) ==
                   BUFFER_TOO_SMALL);
    }
}

void commandRoundTrip(FuzzReader& input, uint8_t options) {
    CmdCryptParam crypt;
    const bool keyed = (options & kOptionCrypt) != 0;
    if (keyed) LoadSessionKey(crypt);
    const CmdCryptParam* key = keyed ? &crypt : nullptr;
    const uint8_t command = input.u8();
    const std::vector<uint8_t> data = input.rest();

    CmdSet_SModule request;
    FUZZ_CHECK(request.compose(command, data.empty() ? nullptr : data.data(), data.size()) == OK);
    uint64_t frameLen = 0;
    const uint32_t sized = ModuleFrame::wrapSModule(key, &request, nullptr, &frameLen);
    if (sized != OK) {
        FUZZ_CHECK(sized == DATA_LEN_ERROR);
        return;
    }
    std::vector<uint8_t> frame(frameLen);
    FUZZ_CHECK(ModuleFrame::wrapSModule(key, &request, frame.data(), &frameLen) == OK);

    CmdSet_SModule reply;
    PrepareReply(reply, ReplyBuffer::Full, 0);
    FUZZ_CHECK(ModuleFrame::unwrapSModule(key, frame.data(), frameLen, &reply, ModuleFrameCrcAt::FrameEnd) == OK);
    FUZZ_CHECK(reply.m_status == command);
    FUZZ_CHECK(reply.m_inDataLen == data.size());
    FUZZ_CHECK(sameBytes(reply.m_inData, data.data(), data.size()));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzReader input(data, size);
    const uint8_t mode = input.u8();
    const uint8_t options = input.u8();
    switch (mode % 3) {
        case 0: decode(input, options); break;
        case 1: roundTrip(input, options); break;
        default: commandRoundTrip(input, options); break;
    }
    return 0;
}
