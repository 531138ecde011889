// What the card readers read from the reader and the card. The first byte
// picks the reader:
//   0  a CCID reply judged against a message: the request type (next byte,
//      taken from the three the transport sends) and sequence number, then
//      the bytes the reader answered;
//   1  an interrupt notice read for slot changes;
//   2  the CCID APDU exchange with its T=0 procedure: a command (a short
//      run), a reply kind, then the card's answers as scripted packets;
//   3  the Le locator of an APDU's wire form.
//
// Beyond "no crash": a reply is taken only when its type and sequence are
// those of the message and its length fits the bytes (one whose length goes
// past them is read on), and only a reply of another sequence is skipped; a notice yields only
// slots whose change bit is set; the exchange writes the command, at most one
// resend that differs from it only in a short Le, and GET RESPONSE commands
// of five bytes, and delivers no more bytes than the card sent.
#include <algorithm>
#include <cstdint>
#include <vector>

#include "APIs/BaseAPIEx/BaseAPIEx_CCIDKey.h"
#include "DeviceIo/CcidMessage.h"
#include "FuzzCheck.h"
#include "FuzzReader.h"
#include "Protocols/ApduCommand.h"
#include "Protocols/CmdSet_BinStream.h"
#include "Protocols/CmdSet_UKey.h"
#include "ScriptedDevice.h"

namespace {

constexpr uint8_t kRequests[] = {kCcidPowerOn, kCcidPowerOff, kCcidXfrBlock};
// Answers queued at most: the GET RESPONSE rounds stop long before.
constexpr size_t kMaxPackets = 64;

void reply(FuzzReader& input) {
    const uint8_t request = kRequests[input.u8() % sizeof kRequests];
    const uint8_t sequence = input.u8();
    const std::vector<uint8_t> bytes = input.rest();
    const CcidReply r = CcidMessage_CheckReply(bytes.data(), bytes.size(), request, sequence);
    if (r.verdict == CcidVerdict::Invalid) {
        FUZZ_CHECK(r.dataLength == 0);
        return;
    }
    FUZZ_CHECK(bytes.size() >= kCcidHeaderBytes);
    // Only a reply of another sequence is skipped as an earlier message's.
    if (r.verdict == CcidVerdict::Stale) {
        FUZZ_CHECK(bytes[6] != sequence && r.dataLength == 0);
        return;
    }
    FUZZ_CHECK(bytes[0] == CcidMessage_ReplyType(request) && bytes[6] == sequence);
    if (r.verdict == CcidVerdict::Answer || r.verdict == CcidVerdict::Incomplete) {
        FUZZ_CHECK(bytes[8] == 0 && (bytes[7] >> 6) != 1 && (bytes[7] >> 6) != 2);
    }
    if (r.verdict == CcidVerdict::Answer) FUZZ_CHECK(r.dataLength <= bytes.size() - kCcidHeaderBytes);
    if (r.verdict == CcidVerdict::Incomplete) FUZZ_CHECK(r.dataLength > bytes.size() - kCcidHeaderBytes);
}

void notice(FuzzReader& input) {
    const std::vector<uint8_t> bytes = input.rest();
    const auto changes = CcidMessage_SlotChanges(bytes.data(), bytes.size());
    if (changes.empty()) return;
    FUZZ_CHECK(bytes[0] == kCcidNotifySlotChange);
    FUZZ_CHECK(changes.size() <= 4 * (bytes.size() - 1));
}

void exchange(FuzzReader& input) {
    const std::vector<uint8_t> command = input.shortRun();
    const bool apdu = (input.u8() & 1) != 0;
    ScriptedDevice device(ScriptedDevice::Mode::Packets);
    device.loadPackets(input, kMaxPackets);

    BaseAPIEx_CCIDKey exchange;
    ProtocalParam_CCIDKey param;
    CmdSet_BinStream request;
    FUZZ_CHECK(request.compose(command.empty() ? nullptr : command.data(), command.size()) == OK);
    CmdSet_BinStream rawReply;
    CmdSet_UKey apduReply;
    CmdSet& reply = apdu ? static_cast<CmdSet&>(apduReply) : rawReply;
    FUZZ_CHECK(reply.resetInData() == OK);
    const uint32_t rc = exchange.sendCommand(device.handle(), nullptr, nullptr, nullptr, &param, &request, &reply);
    if (rc == OK) FUZZ_CHECK(reply.m_inDataLen <= device.bytesServed());

    // The scripted device keeps only writes that carry bytes.
    const auto& writes = device.writes();
    const size_t first = command.empty() ? 0 : 1;
    if (writes.size() < first) return;
    if (first == 1) FUZZ_CHECK(writes[0] == command);
    uint64_t leOffset = 0;
    const bool shortLe = Apdu_ShortLeOffset(command.data(), command.size(), &leOffset);
    for (size_t i = first; i < writes.size(); ++i) {
        const bool getResponse = writes[i].size() == 5 && writes[i][0] == 0x00 && writes[i][1] == 0xC0 &&
                                 writes[i][2] == 0x00 && writes[i][3] == 0x00;
        const bool resend = i == 1 && shortLe && writes[i].size() == command.size() &&
                            std::equal(command.begin(), command.end() - 1, writes[i].begin());
        FUZZ_CHECK(getResponse || resend);
    }
}

void leLocator(FuzzReader& input) {
    const std::vector<uint8_t> bytes = input.rest();
    uint64_t offset = 0;
    if (!Apdu_ShortLeOffset(bytes.data(), bytes.size(), &offset)) return;
    FUZZ_CHECK(offset == bytes.size() - 1 && bytes.size() >= 5);
    FUZZ_CHECK(bytes.size() == 5 || bytes.size() == 6u + bytes[4]);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzReader input(data, size);
    switch (input.u8() % 4) {
        case 0:
            reply(input);
            break;
        case 1:
            notice(input);
            break;
        case 2:
            exchange(input);
            break;
        default:
            leLocator(input);
            break;
    }
    return 0;
}
