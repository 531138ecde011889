// A hostile bank TF card: the bank family of the CCore TF card runs its real
// APDUs through the real CCore exchange, and every answer (data, then SW1
// SW2) comes from the input. The first byte picks the operation, the second
// the room of the caller's output; the rest are the answers, tagged as the
// scripted device's packets.
//
// Beyond "no crash": what is copied out never exceeds the room given, and a
// refused call leaves the caller's output and its length as they were.
#include <algorithm>
#include <array>
#include <cstdint>
#include <vector>

#include "APIs/BaseAPIEx/BaseAPIEx_CCore.h"
#include "APIs/WJETAPI/WJETAPI_CCoreTF.h"
#include "FuzzCheck.h"
#include "FuzzReader.h"
#include "ReplyKinds.h"
#include "ScriptedDevice.h"

namespace {

constexpr size_t kMaxAnswers = 16;
constexpr uint8_t kUntouched = 0xA5;

struct Card {
    WJETAPI_CCoreTF& bank;
    void* handle;
    uint32_t room;
};

using Reader = uint32_t (*)(Card&, uint8_t* out, uint32_t* outLen);

const std::array<uint8_t, 13> kKeyId{};

constexpr Reader kReaders[] = {
    [](Card& c, uint8_t* out, uint32_t* n) { return c.bank.getKeyID(c.handle, nullptr, 1, out, n); },
    [](Card& c, uint8_t* out, uint32_t* n) { return c.bank.exportPubKey(c.handle, nullptr, 2, out, n); },
    [](Card& c, uint8_t* out, uint32_t* n) { return c.bank.whoAmI(c.handle, nullptr, out, n); },
    [](Card& c, uint8_t* out, uint32_t* n) { return c.bank.getFlashID(c.handle, nullptr, out, n); },
    [](Card& c, uint8_t* out, uint32_t* n) { return c.bank.readCert(c.handle, nullptr, 7, out, n); },
    [](Card& c, uint8_t* out, uint32_t* n) {
        const std::vector<uint8_t> in(9000, 0x11);
        return c.bank.encryptWithWorkKey(c.handle, nullptr, in.data(), 9000, kKeyId.data(), out, n);
    },
};

// The operations with a fixed-size output or none, told apart by `which`.
uint32_t fixedOutputs(Card& c, uint8_t which) {
    switch (which % 3) {
    case 0: {
        std::array<uint8_t, 2> state{kUntouched, kUntouched};
        const uint32_t rc = c.bank.keyLoaded(c.handle, nullptr, 3, &state);
        if (rc != OK) FUZZ_CHECK(state[0] == kUntouched && state[1] == kUntouched);
        return rc;
    }
    case 1: {
        uint32_t size = 0xA5A5A5A5;
        const uint32_t rc = c.bank.getFreeSpaceSize(c.handle, nullptr, &size);
        FUZZ_CHECK(rc != OK ? size == 0xA5A5A5A5 : size <= 0xFFFFFF);
        return rc;
    }
    default:
        return c.bank.destroySEKey(c.handle, nullptr);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzReader input(data, size);
    const uint8_t operation = input.u8();
    const uint32_t room = static_cast<uint32_t>(input.u8()) * 40;
    ScriptedDevice device(ScriptedDevice::Mode::Packets);
    device.loadPackets(input, kMaxAnswers);
    BaseAPIEx_CCore exchange;
    WJETAPI_CCoreTF bank(&exchange);
    Card card{bank, device.handle(), room};

    constexpr size_t kReaderCount = std::size(kReaders);
    if (operation % (kReaderCount + 1) == kReaderCount) {
        CheckLibraryCode(fixedOutputs(card, static_cast<uint8_t>(operation / (kReaderCount + 1))));
        return 0;
    }
    // One byte past the room tells whether anything was written beyond it.
    std::vector<uint8_t> out(room + 1, kUntouched);
    uint32_t outLen = room;
    const uint32_t rc = kReaders[operation % (kReaderCount + 1)](card, out.data(), &outLen);
    CheckLibraryCode(rc);
    FUZZ_CHECK(out[room] == kUntouched);
    if (rc == OK) {
        FUZZ_CHECK(outLen <= room);
    } else {
        FUZZ_CHECK(outLen == room);
        FUZZ_CHECK(std::all_of(out.begin(), out.end(), [](uint8_t b) { return b == kUntouched; }));
    }
    return 0;
}
