// Reply unwraps of every device protocol, and the receive parsers that read
// the status the replies carry. The first byte picks the protocol, the
// second the reply kind (every pair, refused ones included); the third the
// crypt parameters, the reply buffer and the protocol record; the rest is
// the frame as received.
//
// Checked beyond "no crash": an unwrap that succeeds delivers no more bytes
// than arrived and no more than the reply buffer holds; without a key every
// delivered byte comes from the frame; every status maps to a library code.
// A disk's answer sector, decrypted here through OpenSSL when keyed, must
// hold together by the wire format and give the reply what it carries; a
// simple disk's answer goes to the reply as it came.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string_view>
#include <vector>

#include "FuzzCheck.h"
#include "FuzzReader.h"
#include "Protocols/CmdProtocal_6375Dramek.h"
#include "Protocols/CmdProtocal_Bluetooth.h"
#include "Protocols/CmdProtocal_CCore.h"
#include "Protocols/CmdProtocal_CCoreCryptStore.h"
#include "Protocols/CmdProtocal_Dulk.h"
#include "Protocols/CmdProtocal_SafeDisk.h"
#include "Protocols/CmdProtocal_SimpleDisk.h"
#include "Protocols/CmdSet_Morvek.h"
#include "Protocols/CmdSet_UKey.h"
#include "Protocols/CmdSet_UKeyEx.h"
#include "Protocols/CmdProtocal_FenuxModule.h"
#include "Protocols/CmdProtocal_HIDKey.h"
#include "Protocols/CmdProtocal_SerialFPModule.h"
#include "Protocols/CmdProtocal_SerialLockFPModule.h"
#include "Protocols/CmdProtocal_SerialRAQ.h"
#include "Protocols/CmdProtocal_SerialSimple.h"
#include "Protocols/CmdSet_LockModule.h"
#include "Protocols/CmdProtocal_USBMockSPI.h"
#include "Protocols/CmdProtocal_WBFKey.h"
#include "Protocols/ProtocalParam_6375Dramek.h"
#include "Protocols/ProtocalParam_Bluetooth.h"
#include "Protocols/ProtocalParam_CCore.h"
#include "Protocols/ProtocalParam_CCoreCryptStore.h"
#include "Protocols/ProtocalParam_FenuxModule.h"
#include "Protocols/ProtocalParam_HIDKey.h"
#include "Protocols/ProtocalParam_SafeDisk.h"
#include "Protocols/ProtocalParam_SerialFPModule.h"
#include "Protocols/ProtocalParam_SerialLockFPModule.h"
#include "Protocols/ProtocalParam_SerialRAQ.h"
#include "Protocols/ProtocalParam_SerialSimple.h"
#include "Protocols/ProtocalParam_SimpleDisk.h"
#include "Protocols/ProtocalParam_USBMockSPI.h"
#include "Protocols/ProtocalParam_WBFKey.h"
#include "ReplyKinds.h"
#include "WireFrames.h"

namespace {

constexpr uint8_t kOptionCrypt = 0x01;
constexpr uint8_t kOptionBufferShift = 1;  // two bits: ReplyBuffer
constexpr uint8_t kOptionOwnPrefix = 0x08;
constexpr uint8_t kOptionNoRecord = 0x10;

// The receive head of a vendor-tag record, replaced by one from the input.
void setReceivePrefix(ProtocalParam_WBFKey& record, const std::vector<uint8_t>& prefix) {
    delete[] record.m_recvPrefix;
    record.m_recvPrefix = new uint8_t[prefix.size() + 1];
    if (!prefix.empty()) std::memcpy(record.m_recvPrefix, prefix.data(), prefix.size());
    record.m_recvPrefixLen = prefix.size();
}

std::unique_ptr<ProtocalParam> vendorTagRecord(FuzzReader& input, uint8_t options) {
    auto record = std::make_unique<ProtocalParam_WBFKey>();
    if ((options & kOptionOwnPrefix) != 0) setReceivePrefix(*record, input.shortRun());
    return record;
}

std::unique_ptr<ProtocalParam> massStorageRecord(FuzzReader& input, uint8_t) {
    auto record = std::make_unique<ProtocalParam_FenuxModule>();
    record->m_hasReadLen = input.u8() & 1;
    record->m_readLen = input.be16();
    return record;
}

template <class Record>
std::unique_ptr<ProtocalParam> plainRecord(FuzzReader&, uint8_t) {
    return std::make_unique<Record>();
}

// A disk record: whether a Morvek body goes without sector framing.
template <class Record>
std::unique_ptr<ProtocalParam> sectorRecord(FuzzReader& input, uint8_t) {
    auto record = std::make_unique<Record>();
    record->m_rawMode = input.u8() & 1;
    return record;
}

// A SAFE-frame record: the tag a byte-stream answer must repeat.
std::unique_ptr<ProtocalParam> safeFrameRecord(FuzzReader& input, uint8_t) {
    auto record = std::make_unique<ProtocalParam_6375Dramek>();
    record->m_tag = input.be16();
    return record;
}

template <class Protocol>
std::unique_ptr<CmdProtocal> make() {
    return std::make_unique<Protocol>();
}

// What a successful unwrap gave, for a protocol's own checks.
struct Unwrapped {
    const CmdSet& reply;
    const ProtocalParam& record;
    const CmdCryptParam* crypt;
    const std::vector<uint8_t>& frame;
    ReplyBuffer buffer;
};

void noMoreChecks(const Unwrapped&) {}

bool sameBytes(const Unwrapped& got, const uint8_t* expected, uint64_t length) {
    if (got.reply.m_inDataLen != length) return false;
    return got.buffer == ReplyBuffer::None || length == 0 || std::memcmp(got.reply.m_inData, expected, length) == 0;
}

// The answer sector, read apart from the library's codec.
void sectorAnswer(const Unwrapped& got) {
    std::vector<uint8_t> plain = got.frame;
    // Channel traffic: whole cipher blocks, decrypted under the same key.
    if (got.crypt != nullptr) FUZZ_CHECK(WireAes256EcbDecrypt(got.crypt->m_key, got.frame, &plain));
    const std::string_view kind = got.reply.getName();
    const auto& record = static_cast<const ProtocalParam_Sector&>(got.record);
    if (kind == "CMDSET_MORVEK" && record.m_rawMode != 0) {
        FUZZ_CHECK(sameBytes(got, plain.data(), plain.size()));
        return;
    }
    size_t n = 0;
    FUZZ_CHECK(!WireSectorIsAgain(plain.data(), plain.size()));
    FUZZ_CHECK(WireSectorAnswerHolds(plain.data(), plain.size(), &n));
    const uint8_t* data = plain.data() + kWireSectorHeadBytes;
    if (kind == "CMDSET_MORVEK") {
        const auto& set = static_cast<const CmdSet_Morvek&>(got.reply);
        FUZZ_CHECK(sameBytes(got, data, n));
        FUZZ_CHECK(set.m_cmd == plain[3] && set.m_status == plain[5]);
    } else if (kind == "CMDSET_UKEY" || kind == "CMDSET_UKEYEX") {
        // The status word closes the data.
        FUZZ_CHECK(n >= 2);
        const uint16_t sw = static_cast<uint16_t>(data[n - 2] << 8 | data[n - 1]);
        FUZZ_CHECK(sameBytes(got, data, n - 2));
        FUZZ_CHECK(sw == (kind == "CMDSET_UKEY" ? static_cast<const CmdSet_UKey&>(got.reply).m_sw
                                                : static_cast<const CmdSet_UKeyEx&>(got.reply).m_sw));
    } else if (kind == "CMDSET_BINSTREAM") {
        FUZZ_CHECK(sameBytes(got, plain.data(), kWireSectorHeadBytes + n));
    } else {
        FUZZ_CHECK(kind == "CMDSET_UKEYBIN");
        FUZZ_CHECK(sameBytes(got, data, n));
    }
}

// A simple disk's answer: no frame, nothing decrypted.
void asItCame(const Unwrapped& got) { FUZZ_CHECK(sameBytes(got, got.frame.data(), got.frame.size())); }

// A SAFE answer, read apart from the library's codec: "EFAS", status 0, the
// body within what arrived and the checksum over head and body.
void safeAnswer(const Unwrapped& got) {
    const std::vector<uint8_t>& f = got.frame;
    FUZZ_CHECK(f.size() >= 12 && std::memcmp(f.data(), "EFAS", 4) == 0);
    FUZZ_CHECK(f[6] == 0 && f[7] == 0);
    const size_t n = static_cast<size_t>(f[8] << 8 | f[9]);
    FUZZ_CHECK(12 + n <= f.size());
    uint32_t sum = 0;
    for (size_t i = 0; i < 12 + n; ++i) sum += (i == 10 || i == 11) ? 0 : f[i];
    FUZZ_CHECK(static_cast<uint16_t>(~sum) == (f[10] << 8 | f[11]));
    FUZZ_CHECK(got.reply.m_inDataLen <= n);
}

// A lock-module package, read apart from the library's framer: EF 01, the
// length agreeing with what arrived, the sum over identifier to payload.
void lockPackage(const Unwrapped& got) {
    const std::vector<uint8_t>& f = got.frame;
    FUZZ_CHECK(f.size() >= 9);
    const size_t l = static_cast<size_t>(f[7] << 8 | f[8]);
    const std::string_view kind = got.reply.getName();
    if (kind == "CMDSET_BINSTREAM") {
        FUZZ_CHECK(9 + l <= f.size() && sameBytes(got, f.data(), 9 + l));
        return;
    }
    FUZZ_CHECK(9 + l == f.size() && l >= 2);
    unsigned sum = 0;
    for (size_t i = 6; i < f.size() - 2; ++i) sum += f[i];
    FUZZ_CHECK(static_cast<uint16_t>(sum) == static_cast<uint16_t>(f[f.size() - 2] << 8 | f[f.size() - 1]));
    if (kind == "CMDSET_LOCKMODULEBIN") {
        FUZZ_CHECK(sameBytes(got, f.data(), f.size() - 2));
        return;
    }
    FUZZ_CHECK(kind == "CMDSET_LOCKMODULE" && f[0] == 0xEF && f[1] == 0x01);
    const auto& set = static_cast<const CmdSet_LockModule&>(got.reply);
    const bool withCode = f[6] == 0x01 || f[6] == 0x07;
    FUZZ_CHECK(set.m_bytes.size() == l - 2 - (withCode ? 1 : 0));
    if (withCode) FUZZ_CHECK(set.m_code == f[9]);
}

// A text line: U, an even count of hex digits holding at least the status
// word, LF; the reply holds the decoded bytes before the status word.
void textLine(const Unwrapped& got) {
    const std::vector<uint8_t>& f = got.frame;
    FUZZ_CHECK(f.size() >= 6 && f.front() == 'U' && f.back() == 0x0A && f.size() % 2 == 0);
    FUZZ_CHECK(got.reply.m_inDataLen == (f.size() - 2) / 2 - 2);
}

struct ProtocolRow {
    std::unique_ptr<CmdProtocal> (*make)();
    std::unique_ptr<ProtocalParam> (*record)(FuzzReader& input, uint8_t options);
    void (*loadKey)(CmdCryptParam& crypt);
    void (*check)(const Unwrapped& got);
    // The reply holds bytes decoded from the frame, not the frame's own.
    bool decodes = false;
};

// A new device protocol is one more row.
constexpr ProtocolRow kProtocols[] = {
    {make<CmdProtocal_WBFKey>, vendorTagRecord, LoadSessionKey, noMoreChecks},
    {make<CmdProtocal_HIDKey>, plainRecord<ProtocalParam_HIDKey>, LoadSessionKey, noMoreChecks},
    {make<CmdProtocal_FenuxModule>, massStorageRecord, LoadSessionKey, noMoreChecks},
    {make<CmdProtocal_SerialFPModule>, plainRecord<ProtocalParam_SerialFPModule>, LoadSessionKey, noMoreChecks},
    {make<CmdProtocal_USBMockSPI>, plainRecord<ProtocalParam_USBMockSPI>, LoadSessionKey, noMoreChecks},
    // The disks: the sector framers under the channel key, the simple disks.
    {make<CmdProtocal_SafeDisk>, sectorRecord<ProtocalParam_SafeDisk>, LoadChannelKey, sectorAnswer},
    {make<CmdProtocal_Dulk>, sectorRecord<ProtocalParam_Dulk>, LoadChannelKey, sectorAnswer},
    {make<CmdProtocal_SimpleDisk>, plainRecord<ProtocalParam_SimpleDisk>, LoadChannelKey, asItCame},
    // The SAFE-frame key, the CCore TF card and block disk, the Bluetooth devices.
    {make<CmdProtocal_6375Dramek>, safeFrameRecord, LoadSessionKey, safeAnswer},
    {make<CmdProtocal_CCore>, plainRecord<ProtocalParam_CCore>, LoadSessionKey, noMoreChecks},
    {make<CmdProtocal_CCoreCryptStore>, plainRecord<ProtocalParam_CCoreCryptStore>, LoadSessionKey, noMoreChecks},
    {make<CmdProtocal_Bluetooth>, plainRecord<ProtocalParam_Bluetooth>, LoadSessionKey, noMoreChecks},
    // The door-lock module's packages, the plain serial bytes, the loader's text lines.
    {make<CmdProtocal_SerialLockFPModule>, plainRecord<ProtocalParam_SerialLockFPModule>, LoadSessionKey, lockPackage},
    {make<CmdProtocal_SerialSimple>, plainRecord<ProtocalParam_SerialSimple>, LoadSessionKey, asItCame},
    {make<CmdProtocal_SerialRAQ>, plainRecord<ProtocalParam_SerialRAQ>, LoadSessionKey, textLine, true},
};
constexpr size_t kProtocolCount = std::size(kProtocols);

bool contains(const std::vector<uint8_t>& haystack, const uint8_t* needle, uint64_t length) {
    return std::search(haystack.begin(), haystack.end(), needle, needle + length) != haystack.end();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzReader input(data, size);
    const ProtocolRow& row = kProtocols[input.u8() % kProtocolCount];
    const size_t kind = input.u8() % ReplyKindCount();
    const uint8_t options = input.u8();
    const auto buffer = static_cast<ReplyBuffer>((options >> kOptionBufferShift) % 3);
    const uint64_t capacity = buffer == ReplyBuffer::Short ? input.be16() : kCmdFrameBufferSize;

    std::unique_ptr<CmdProtocal> protocol = row.make();
    std::unique_ptr<ProtocalParam> record = row.record(input, options);
    std::unique_ptr<CmdSet> reply = MakeReplySet(kind);
    PrepareReply(*reply, buffer, capacity);
    CmdCryptParam crypt;
    const bool keyed = (options & kOptionCrypt) != 0;
    if (keyed) row.loadKey(crypt);
    const std::vector<uint8_t> frame = input.rest();

    ProtocalParam* given = (options & kOptionNoRecord) != 0 ? nullptr : record.get();
    const uint32_t rc =
        protocol->unwrapCmd(keyed ? &crypt : nullptr, given, frame.data(), frame.size(), reply.get());
    CheckLibraryCode(rc);
    if (frame.size() >= 2) CheckByteParsers(frame[0], frame[1]);
    // The SAFE answer's tag, by which the exchange passes over earlier
    // commands' answers: read from any "EFAS" head that reaches it.
    uint16_t answerTag = 0;
    const bool tagged = CmdProtocal_6375Dramek::answerTag(frame.data(), frame.size(), &answerTag);
    FUZZ_CHECK(tagged == (frame.size() >= 6 && std::memcmp(frame.data(), "EFAS", 4) == 0));
    if (tagged) FUZZ_CHECK(answerTag == (frame[4] << 8 | frame[5]));
    if (rc != OK) return 0;

    // A reply never holds more than arrived, nor more than its buffer.
    FUZZ_CHECK(reply->m_inDataLen <= frame.size());
    if (buffer != ReplyBuffer::None) {
        FUZZ_CHECK(reply->m_inDataLen <= capacity);
        // Without a key nothing is decrypted: every byte is the frame's.
        if (!keyed && !row.decodes) FUZZ_CHECK(contains(frame, reply->m_inData, reply->m_inDataLen));
    }
    row.check({*reply, *record, keyed ? &crypt : nullptr, frame, buffer});
    ReplyStatusCode(kind, *reply);
    return 0;
}
