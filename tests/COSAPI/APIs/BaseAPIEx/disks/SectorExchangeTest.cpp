// The disk sector exchanges (SafeDisk, Dulk, DulkZQ) through the real SCSI
// transport against the simulated secure disk: the sectors byte for byte
// (the literal example, channel encryption under each family's key), the
// answers of every command-set kind, the limits of one sector, bad CRCs,
// "again" answers and a disk that never stops asking.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "APIs/BaseAPIEx/BaseAPIEx_Dulk.h"
#include "APIs/BaseAPIEx/BaseAPIEx_DulkZQ.h"
#include "APIs/BaseAPIEx/BaseAPIEx_SafeDisk.h"
#include "COSAPI/APIs/BaseAPIEx/disks/DiskRig.h"
#include "Protocols/CmdProtocal_SafeDisk.h"
#include "Protocols/CmdSet_BinStream.h"
#include "Protocols/CmdSet_Morvek.h"
#include "Protocols/CmdSet_UKey.h"
#include "Protocols/CmdSet_UKeyBin.h"
#include "sim/disk/SecureDisk.h"

namespace {

using disksim::Bytes;
using disksim::SectorAnswer;
using disksim::SectorRequest;

// Picks the exchange class a test drives. Make turns the value into an object seen through the
// shared base and Command later recovers the concrete class, so a family added here also needs a
// row in kFamilies, a case in Make and a look at the casts in Command.
enum class Family { SafeDisk, Dulk, DulkZQ };

struct FamilyRow {
    Family family;
    const char* name;
    const char* keyFile;  // the key the family's disks hold
};

// DulkZQ names the SafeDisk key file on purpose: its exchange takes the SafeDisk channel key
// although its commands go through the Dulk branch of Command.
const FamilyRow kFamilies[] = {
    {Family::SafeDisk, "SafeDisk", "disk-channel-safedisk.key"},
    {Family::Dulk, "Dulk", "disk-channel-dulk.key"},
    {Family::DulkZQ, "DulkZQ", "disk-channel-safedisk.key"},
};

// The exchange takes its channel key when it is constructed, so a key changed in the settings must
// be set before this call. DulkZQ is the default case, which lets each path return an object; a
// new enumerator without its own case would silently become a DulkZQ.
std::unique_ptr<BaseAPIEx_Sector> Make(Family family) {
    switch (family) {
        case Family::SafeDisk: return std::make_unique<BaseAPIEx_SafeDisk>();
        case Family::Dulk: return std::make_unique<BaseAPIEx_Dulk>();
        default: return std::make_unique<BaseAPIEx_DulkZQ>();
    }
}

// sendCommand of whichever family the exchange is, with a zeroed record.
uint32_t Command(BaseAPIEx_Sector& exchange, void* handle, bool keyed, const CmdSet& request, CmdSet& reply,
                 const CmdControlParam* control = nullptr) {
    // A null crypt parameter sends the sector in the clear; otherwise the key set the exchange was
    // built with is used. The disk must agree, so keyed calls need a rig made with that key.
    const CmdCryptParam* crypt = keyed ? &exchange.m_cryptParam : nullptr;
    // The families' sendCommand overloads take different record types, so the concrete class has
    // to be known before the record can be declared.
    if (auto* safe = dynamic_cast<BaseAPIEx_SafeDisk*>(&exchange)) {
        ProtocalParam_SafeDisk param;
        return safe->sendCommand(handle, nullptr, crypt, control, &param, &request, &reply);
    }
    ProtocalParam_Dulk param;
    // This cast is unchecked: whatever was not a SafeDisk exchange is taken for a Dulk one. An
    // exchange class derived from neither would be undefined behaviour here, not a test failure.
    return static_cast<BaseAPIEx_Dulk&>(exchange).sendCommand(handle, nullptr, crypt, control, &param, &request,
                                                              &reply);
}

// Computes the expected ciphertext with OpenSSL directly, so the exchange's encryption is compared
// with an independent result and not with itself.
Bytes Aes256Ecb(const Bytes& key, const Bytes& in) {
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    Bytes out(in.size() + 16);
    int n = 0;
    int tail = 0;
    EVP_EncryptInit_ex(ctx, EVP_aes_256_ecb(), nullptr, key.data(), nullptr);
    // With padding off the output is as long as the input, so a 512-byte sector gives 512 bytes.
    // The input must be a whole number of 16-byte blocks; left on, padding would add a block and
    // the comparison with the wire would fail.
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    EVP_EncryptUpdate(ctx, out.data(), &n, in.data(), static_cast<int>(in.size()));
    EVP_EncryptFinal_ex(ctx, out.data() + n, &tail);
    EVP_CIPHER_CTX_free(ctx);
    out.resize(static_cast<size_t>(n + tail));
    return out;
}

// The literal example: command byte 0x01 without data.
Bytes LiteralSector() {
    // Twelve leading bytes, zeros up to offset 508 and four closing bytes make 508 + 4 = 512.
    // Written out by hand, the sector pins the layout and its check bytes without calling the
    // framer.
    Bytes sector = {0x00, 0x0A, 0x55, 0xAA, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0xAE, 0x65};
    sector.resize(508, 0x00);
    sector.insert(sector.end(), {0xF6, 0x28, 0x55, 0xAA});
    return sector;
}

// A rig whose exchange calls pass the rig's handle.
struct SectorRig {
    // The member order matters: disk is built first because rig takes its address, and rig is
    // destroyed first, so the handle is disconnected while the disk still exists. Without a key
    // the simulated disk works with plain sectors.
    explicit SectorRig(std::optional<Bytes> key = std::nullopt) : disk(std::move(key)), rig(&disk) {}
    disksim::SecureDisk disk;
    DiskRig rig;
};

// GoogleTest builds a new fixture for each test, so request logs, read counts, handlers and
// pending "again" answers do not carry over from one test to the next.
class SectorExchange : public ::testing::Test {
protected:
    // sendCommand of the exchange on this test's disk.
    uint32_t Run(BaseAPIEx_Sector& exchange, bool keyed, const CmdSet& request, CmdSet& reply,
                 const CmdControlParam* control = nullptr) {
        return Command(exchange, s.rig.handle, keyed, request, reply, control);
    }
    SectorRig s;
};

TEST_F(SectorExchange, LiteralCommandSectorAndItsAnswer) {
    s.disk.setHandler([](const SectorRequest&) { return SectorAnswer{0x12, 0x00, {0x01, 0x02, 0x03}}; });
    BaseAPIEx_SafeDisk exchange;
    CmdSet_Morvek request;
    ASSERT_EQ(request.compose(0x01, nullptr, 0), OK);
    CmdSet_Morvek reply;
    ASSERT_EQ(reply.resetInData(), OK);
    ASSERT_EQ(Run(exchange, false, request, reply), OK);

    const auto requests = s.rig.requests();
    // One write and one read. A third request would mean the answer had been read again although
    // the disk gave it at once.
    ASSERT_EQ(requests.size(), 2u);
    // 0x10, the 16 bytes of the write block, the 512 bytes of the sector.
    EXPECT_EQ(requests[0].cmdLen, 16u);
    EXPECT_EQ(requests[0].cdb, disksim::kWriteBlock);
    EXPECT_EQ(requests[0].dataOut, LiteralSector());
    // The read sends 0x10 and the read block alone and asks for a sector.
    EXPECT_EQ(requests[1].cmdLen, 16u);
    EXPECT_EQ(requests[1].cdb, disksim::kReadBlock);
    EXPECT_EQ(requests[1].dxferLen, 512u);
    EXPECT_TRUE(requests[1].dataOut.empty());

    // Only the handler's three bytes may arrive: the frame and the zero fill of the sector are
    // stripped, while the answer's 0x12 and 0x00 go to m_cmd and m_status.
    EXPECT_EQ(Bytes(reply.m_inData, reply.m_inData + reply.m_inDataLen), (Bytes{0x01, 0x02, 0x03}));
    EXPECT_EQ(reply.m_cmd, 0x12);
    EXPECT_EQ(reply.m_status, 0x00);

    // The framer alone gives the same transport buffer.
    CmdProtocal_SafeDisk framer;
    ProtocalParam_SafeDisk param;
    param.m_cdb = BaseAPIEx_SafeDisk::m_thirdPartyWrite;
    param.m_cdbLen = 16;
    param.m_writeFlag = 1;
    uint8_t out[600];
    // Goes in as the size of the buffer and comes back as the bytes written, here 1 + 16 + 512 =
    // 529, which is why 600 is enough.
    uint64_t outLen = sizeof out;
    ASSERT_EQ(framer.wrapCmd(nullptr, &param, &request, out, &outLen), OK);
    Bytes expected{0x10};
    expected.insert(expected.end(), disksim::kWriteBlock.begin(), disksim::kWriteBlock.end());
    const Bytes sector = LiteralSector();
    expected.insert(expected.end(), sector.begin(), sector.end());
    EXPECT_EQ(Bytes(out, out + outLen), expected);
    // The customary check string for CRC routines. 0x2189 is the check value of the KERMIT variant
    // of CRC-16; others with the same polynomial differ, for instance 0x29B1 when the register
    // starts at 0xFFFF.
    EXPECT_EQ(CmdProtocal_Sector::crc16_calc(reinterpret_cast<const uint8_t*>("123456789"), 9), 0x2189);
}

TEST(SectorChannel, EachFamilyEncryptsWithItsKey) {
    for (const FamilyRow& row : kFamilies) {
        const Bytes key = disksim::LoadKey(row.keyFile);
        SectorRig rig(key);
        // Echoes the request body. The command below carries no data, so a correct round trip ends
        // with an empty answer and m_inDataLen 0.
        rig.disk.setHandler([](const SectorRequest& r) { return SectorAnswer{0x00, 0x00, r.body}; });
        auto exchange = Make(row.family);
        ASSERT_EQ(exchange->m_cryptParam.m_keyLen, 32u) << row.name;
        EXPECT_EQ(Bytes(exchange->m_cryptParam.m_key, exchange->m_cryptParam.m_key + 32), key) << row.name;

        CmdSet_Morvek request;
        ASSERT_EQ(request.compose(0x01, nullptr, 0), OK);
        CmdSet_Morvek reply;
        ASSERT_EQ(reply.resetInData(), OK);
        ASSERT_EQ(Command(*exchange, rig.rig.handle, true, request, reply), OK) << row.name;
        // On the wire the sector is AES-256-ECB under the family's key.
        EXPECT_EQ(rig.rig.requests().at(0).dataOut, Aes256Ecb(key, LiteralSector())) << row.name;
        ASSERT_EQ(rig.disk.requests().size(), 1u);
        // The wire comparison covers what the exchange sent; this shows that the disk, decrypting
        // with its own copy of the key, also recognised a command frame.
        EXPECT_TRUE(rig.disk.requests()[0].commandFrame) << row.name;
        EXPECT_EQ(reply.m_inDataLen, 0u);
    }
}

TEST(SectorChannel, AnotherKeyGarblesTheAnswer) {
    // A Dulk-family exchange talking to a disk of the SafeDisk family.
    SectorRig rig(disksim::LoadKey("disk-channel-safedisk.key"));
    BaseAPIEx_Dulk exchange;
    CmdSet_Morvek request;
    ASSERT_EQ(request.compose(0x01, nullptr, 0), OK);
    CmdSet_Morvek reply;
    ProtocalParam_Dulk param;
    EXPECT_EQ(exchange.sendCommand(rig.rig.handle, nullptr, &exchange.m_cryptParam, nullptr, &param, &request, &reply),
              RECEIVE_DATA_INVALID);
    // The write did reach the disk, which found no command frame after decrypting it with the
    // other key. The mismatch therefore shows up only in the answer, as RECEIVE_DATA_INVALID, and
    // not as a transport error.
    EXPECT_FALSE(rig.disk.requests().at(0).commandFrame);
}

TEST_F(SectorExchange, AnswersOfEveryKind) {
    BaseAPIEx_SafeDisk exchange;
    // APDU: the serialized APDU is the body under command byte 00; the last
    // two data bytes are the status word.
    s.disk.setHandler([](const SectorRequest&) { return SectorAnswer{0, 0, {0x90, 0x00}}; });
    CmdSet_UKey apdu;
    const uint8_t select[2] = {0x3F, 0x00};
    ASSERT_EQ(apdu.compose(0x00, 0xA4, 0x00, 0x00, select, 2), OK);
    CmdSet_UKey apduReply;
    ASSERT_EQ(apduReply.resetInData(), OK);
    ASSERT_EQ(Run(exchange, false, apdu, apduReply), OK);
    EXPECT_EQ(s.disk.requests().back().cmd, 0x00);
    // The composed APDU gains a length byte: header 00 A4 00 00, then 02 for the two data bytes,
    // then 3F 00. No expected answer length follows.
    EXPECT_EQ(s.disk.requests().back().body, (Bytes{0x00, 0xA4, 0x00, 0x00, 0x02, 0x3F, 0x00}));
    // The two answer bytes 90 00 move into m_sw, which leaves no data behind.
    EXPECT_EQ(apduReply.m_sw, 0x9000);
    EXPECT_EQ(apduReply.m_inDataLen, 0u);

    // An answer without a status word is no APDU answer.
    s.disk.setHandler([](const SectorRequest&) { return SectorAnswer{0, 0, {0x90}}; });
    // The sector itself is well formed, so this error comes from taking the APDU answer apart: one
    // byte cannot hold a two-byte status word.
    EXPECT_EQ(Run(exchange, false, apdu, apduReply), RECEIVE_DATA_INVALID);

    // Byte stream: its own sector layout out, the answer with its 8-byte head.
    s.disk.setHandler([](const SectorRequest&) { return SectorAnswer{0x05, 0x06, {0xAB, 0xCD}}; });
    const Bytes stream = {0x11, 0x22, 0x33};
    CmdSet_BinStream bin;
    ASSERT_EQ(bin.compose(stream.data(), stream.size()), OK);
    CmdSet_BinStream binReply;
    ASSERT_EQ(binReply.resetInData(), OK);
    ASSERT_EQ(Run(exchange, false, bin, binReply), OK);
    EXPECT_TRUE(s.disk.requests().back().streamFrame);
    EXPECT_EQ(s.disk.requests().back().body, stream);
    // The handler's 0x05 and 0x06 reappear as the fourth and sixth byte of the head, and the
    // eighth holds 2, the number of data bytes that follow.
    EXPECT_EQ(Bytes(binReply.m_inData, binReply.m_inData + binReply.m_inDataLen),
              (Bytes{0x00, 0x00, 0x00, 0x05, 0x00, 0x06, 0x00, 0x02, 0xAB, 0xCD}));

    // A whole APDU: the data come back whole, status word inside.
    s.disk.setHandler([](const SectorRequest&) { return SectorAnswer{0, 0, {0x01, 0x90, 0x00}}; });
    CmdSet_UKeyBin whole;
    const Bytes raw = {0x80, 0xCA, 0x00, 0x00, 0x01};
    ASSERT_EQ(whole.compose(raw.data(), raw.size()), OK);
    CmdSet_UKeyBin wholeReply;
    ASSERT_EQ(wholeReply.resetInData(), OK);
    ASSERT_EQ(Run(exchange, false, whole, wholeReply), OK);
    EXPECT_EQ(s.disk.requests().back().body, raw);
    EXPECT_EQ(Bytes(wholeReply.m_inData, wholeReply.m_inData + wholeReply.m_inDataLen), (Bytes{0x01, 0x90, 0x00}));

    // The Dulk family takes no whole APDUs: nothing is sent.
    BaseAPIEx_Dulk dulk;
    const size_t sent = s.rig.requests().size();
    // The same request has just succeeded on the SafeDisk exchange, so the refusal depends on the
    // family and not on the APDU.
    EXPECT_EQ(Run(dulk, false, whole, wholeReply), CMDSET_UNSUPPORTED);
    EXPECT_EQ(s.rig.requests().size(), sent);
}

TEST_F(SectorExchange, OneSectorHoldsTheBody) {
    BaseAPIEx_SafeDisk exchange;
    s.disk.setHandler([](const SectorRequest&) { return SectorAnswer{}; });
    struct Case {
        const char* what;
        bool stream;
        size_t length;
        uint32_t expected;
    };
    // The limits follow from the 512-byte sector. The literal command sector spends 12 + 4 = 16
    // bytes on its frame, leaving 512 - 16 = 496 for a body; the stream layout spends 8, leaving
    // 504. Each limit is tried together with the next length up.
    const Case cases[] = {
        {"command body of 496", false, 496, OK},
        {"command body of 497", false, 497, DATA_LEN_ERROR},
        {"stream of 504", true, 504, OK},
        {"stream of 505", true, 505, DATA_LEN_ERROR},
        {"empty stream", true, 0, ARGUMENTBAD},
    };
    for (const Case& c : cases) {
        const Bytes body(c.length, 0x3C);
        CmdSet_Morvek morvek;
        CmdSet_BinStream bin;
        // Both requests are composed in each case though only one is sent. Composing must succeed
        // even for 497 or 505 bytes and for an empty stream, which shows that the limits are
        // enforced by the exchange and not by the command set.
        ASSERT_EQ(morvek.compose(0x07, c.length > 0 ? body.data() : nullptr, c.length), OK);
        ASSERT_EQ(bin.compose(c.length > 0 ? body.data() : nullptr, c.length), OK);
        CmdSet_Morvek reply;
        CmdSet_BinStream binReply;
        const size_t before = s.rig.requests().size();
        const uint32_t rc = c.stream ? Run(exchange, false, bin, binReply) : Run(exchange, false, morvek, reply);
        EXPECT_EQ(rc, c.expected) << c.what;
        // A refused case has to stop here: the disk's latest request would still be the one from
        // an earlier case, and the checks below would look at the wrong sector.
        if (c.expected != OK) {
            EXPECT_EQ(s.rig.requests().size(), before) << c.what << ": nothing is sent";
            continue;
        }
        const SectorRequest seen = s.disk.requests().back();
        EXPECT_EQ(seen.body, body) << c.what;
        EXPECT_TRUE(seen.trailer) << c.what;
        EXPECT_TRUE(c.stream ? seen.streamFrame : seen.commandFrame) << c.what;
    }
}

TEST_F(SectorExchange, WrongCrcIsNotReadAgain) {
    BaseAPIEx_SafeDisk exchange;
    s.disk.corruptNextCrc();
    CmdSet_Morvek request;
    ASSERT_EQ(request.compose(0x02, nullptr, 0), OK);
    CmdSet_Morvek reply;
    EXPECT_EQ(Run(exchange, false, request, reply), RECEIVE_DATA_INVALID);
    // A bad CRC ends the command after a single read, unlike an "again" answer, which makes the
    // exchange read once more.
    EXPECT_EQ(s.disk.reads(), 1u);
}

TEST_F(SectorExchange, AgainAnswersAreReadAgainOrHandedBack) {
    // The three families can share one disk because nothing is keyed here; the read count is taken
    // afresh in each round, since the disk's counter keeps running.
    for (const FamilyRow& row : kFamilies) {
        auto exchange = Make(row.family);
        s.disk.setHandler([](const SectorRequest&) { return SectorAnswer{0x00, 0x00, {0x5A}}; });
        CmdSet_Morvek request;
        ASSERT_EQ(request.compose(0x03, nullptr, 0), OK);
        CmdSet_Morvek reply;
        ASSERT_EQ(reply.resetInData(), OK);
        const size_t before = s.disk.reads();
        s.disk.answerAgain(3);
        ASSERT_EQ(Run(*exchange, false, request, reply), OK) << row.name;
        // Three "again" answers and the real one: 3 + 1 = 4 reads for a single write.
        EXPECT_EQ(s.disk.reads() - before, 4u) << row.name;
        EXPECT_EQ(Bytes(reply.m_inData, reply.m_inData + reply.m_inDataLen), Bytes{0x5A});

        // One read only: the again answer goes to the caller.
        CmdControlParam single;
        // Without a control record the exchange keeps reading while the disk says "again"; zero
        // here turns that off. The one "again" answer queued below is used up by this command, so
        // the next family starts with none pending.
        single.m_rereadWhileBusy = 0;
        s.disk.answerAgain(1);
        EXPECT_EQ(Run(*exchange, false, request, reply, &single), DEV_SECTOR_AGAIN) << row.name;
    }
}

// How long a command waits on a disk that always answers "again".
std::chrono::steady_clock::duration TimeGivenToAnEndlessDisk(SectorRig& s,
                                                            const std::function<uint32_t(const CmdSet&, CmdSet&)>& run) {
    s.disk.answerAgainForever(true);
    CmdSet_Morvek request;
    // EXPECT and not ASSERT, because a GoogleTest ASSERT returns without a value and so cannot be
    // used in a function that returns a duration.
    EXPECT_EQ(request.compose(0x04, nullptr, 0), OK);
    CmdSet_Morvek reply;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(run(request, reply), DEV_TIMEOUT);
    return std::chrono::steady_clock::now() - start;
}

TEST_F(SectorExchange, SafeDiskThatNeverStopsAskingEndsAtTheDeadline) {
    BaseAPIEx_SafeDisk exchange;
    EXPECT_EQ(exchange.m_rereadDeadlineMs, 15000u);
    // Shortens the wait for this exchange object only, after the default of 15000 ms has been
    // checked, so the test ends in a fraction of a second.
    exchange.m_rereadDeadlineMs = 300;
    const auto elapsed = TimeGivenToAnEndlessDisk(
        s, [&](const CmdSet& request, CmdSet& reply) { return Run(exchange, false, request, reply); });
    // The lower bound catches an exchange that gives up too early; the upper one is generous so
    // that a slow machine does not fail the test.
    EXPECT_GE(elapsed, std::chrono::milliseconds(300));
    EXPECT_LT(elapsed, std::chrono::seconds(5));
    // Paced by the pause, not a busy loop.
    EXPECT_LT(s.disk.reads(), 300 / BaseAPIEx_Sector::kRereadPauseMs + 2);
}

TEST_F(SectorExchange, DulkThatNeverStopsAskingEndsAfterFifteenSeconds) {
    BaseAPIEx_Dulk exchange;
    // The deadline is not shortened here, so this test really takes at least 15 seconds to run.
    const auto elapsed = TimeGivenToAnEndlessDisk(
        s, [&](const CmdSet& request, CmdSet& reply) { return Run(exchange, false, request, reply); });
    EXPECT_GE(elapsed, std::chrono::milliseconds(15000));
    EXPECT_LT(elapsed, std::chrono::seconds(25));
}

TEST_F(SectorExchange, ReadLengthRules) {
    s.disk.setHandler([](const SectorRequest&) { return SectorAnswer{0, 0, {0x01}}; });
    CmdSet_Morvek request;
    ASSERT_EQ(request.compose(0x05, nullptr, 0), OK);
    CmdSet_Morvek reply;
    BaseAPIEx_Dulk dulk;
    ProtocalParam_Dulk param;
    param.m_readLen = 64;
    ASSERT_EQ(dulk.sendCommand(s.rig.handle, nullptr, nullptr, nullptr, &param, &request, &reply), OK);
    EXPECT_EQ(s.rig.requests().back().dxferLen, 512u) << "without m_hasReadLen one sector is read";
    // The same record with the same m_readLen of 64 is sent again; only this flag makes the length
    // count, and the transfer drops from 512 to 64 bytes.
    param.m_hasReadLen = 1;
    ASSERT_EQ(dulk.sendCommand(s.rig.handle, nullptr, nullptr, nullptr, &param, &request, &reply), OK);
    EXPECT_EQ(s.rig.requests().back().dxferLen, 64u);
    // The write phase must not leave its flag in the caller's record, otherwise a record used for
    // several commands, as here, would start the next one in a changed state.
    EXPECT_EQ(param.m_writeFlag, 0) << "the caller's record is not changed";

    // A command of the SafeDisk family always reads one sector; a read phase
    // asking for more than one frame buffer is refused.
    BaseAPIEx_SafeDisk safe;
    ProtocalParam_SafeDisk safeParam;
    safeParam.m_readLen = 64;
    ASSERT_EQ(safe.sendCommand(s.rig.handle, nullptr, nullptr, nullptr, &safeParam, &request, &reply), OK);
    EXPECT_EQ(s.rig.requests().back().dxferLen, 512u);
    // sendInput runs the read phase alone, so the caller has to supply the read block and its
    // length, which sendCommand needed no help with above.
    safeParam.m_cdb = BaseAPIEx_Sector::m_thirdPartyRead;
    safeParam.m_cdbLen = 16;
    safeParam.m_readLen = 102401;
    const size_t before = s.rig.requests().size();
    EXPECT_EQ(safe.sendInput(s.rig.handle, nullptr, nullptr, nullptr, &safeParam, &reply), ARGUMENTBAD);
    // The length is checked before anything reaches the transport, so the request log stays as it
    // was.
    EXPECT_EQ(s.rig.requests().size(), before);
}

TEST(SectorRaw, RawBodyAndAnswerGoWithoutFrame) {
    const Bytes key = disksim::LoadKey("disk-channel-dulk.key");
    SectorRig rig(key);
    BaseAPIEx_Dulk exchange;
    // 32 bytes are two whole cipher blocks, so the body can be encrypted without fill. The rising
    // values would reveal bytes that were moved or dropped.
    Bytes body(32);
    for (size_t i = 0; i < body.size(); ++i) body[i] = static_cast<uint8_t>(i);
    CmdSet_Morvek request;
    ASSERT_EQ(request.compose(0x09, body.data(), body.size()), OK);
    ProtocalParam_Dulk param;
    param.m_rawMode = 1;
    param.m_cdb = BaseAPIEx_Sector::m_thirdPartyWrite;
    param.m_cdbLen = 16;
    ASSERT_EQ(exchange.sendOutput(rig.rig.handle, nullptr, &exchange.m_cryptParam, nullptr, &param, &request), OK);
    // The wire holds the 32 encrypted body bytes and nothing else: in raw mode neither the command
    // byte 0x09 nor a frame or zero fill is sent.
    EXPECT_EQ(rig.rig.requests().at(0).dataOut, Aes256Ecb(key, body));

    // A raw body that is no whole number of cipher blocks cannot go keyed.
    CmdSet_Morvek odd;
    // 17 bytes are one block and one byte over. Raw mode adds no fill, so there is no whole second
    // block to encrypt.
    ASSERT_EQ(odd.compose(0x09, body.data(), 17), OK);
    EXPECT_NE(exchange.sendOutput(rig.rig.handle, nullptr, &exchange.m_cryptParam, nullptr, &param, &odd), OK);

    // Every byte read comes back decrypted, no CRC asked.
    Bytes answer(48, 0xEE);
    answer[0] = 0x00;
    answer[1] = 0xD0;  // would look like an again answer if it were read as one
    rig.disk.answerRaw(answer);
    // Only the block changes for the read; m_rawMode and the length of 16 stay as set for the
    // write.
    param.m_cdb = BaseAPIEx_Sector::m_thirdPartyRead;
    CmdSet_Morvek reply;
    ASSERT_EQ(reply.resetInData(), OK);
    ASSERT_EQ(exchange.sendInput(rig.rig.handle, nullptr, &exchange.m_cryptParam, nullptr, &param, &reply), OK);
    // A raw read hands back the whole 512-byte sector, not just the 48 bytes the disk was given,
    // so only the first 48 are compared.
    ASSERT_EQ(reply.m_inDataLen, 512u);
    EXPECT_EQ(Bytes(reply.m_inData, reply.m_inData + 48), answer);
}

TEST_F(SectorExchange, ThreadsSharingTheDiskNeverInterleaveCommands) {
    BaseAPIEx_SafeDisk exchange;
    constexpr int kCommands = 25;
    // The threads share the exchange and the handle, but each command has its own request and
    // reply. The body names its sender and number, so an answer fetched by the wrong thread
    // differs, as {0xA0, 3} does from {0xB0, 3}. No handler is set: the test counts on the disk's
    // default answer returning the body.
    auto worker = [&](uint8_t id, int* good) {
        for (int i = 0; i < kCommands; ++i) {
            const Bytes body = {id, static_cast<uint8_t>(i)};
            CmdSet_Morvek request;
            CmdSet_Morvek reply;
            // Leaving early keeps the count below kCommands, so a failed preparation still shows
            // up in the checks after the joins.
            if (request.compose(0x06, body.data(), body.size()) != OK || reply.resetInData() != OK) return;
            if (Run(exchange, false, request, reply) == OK &&
                Bytes(reply.m_inData, reply.m_inData + reply.m_inDataLen) == body) {
                ++*good;
            }
        }
    };
    int goodA = 0;
    int goodB = 0;
    std::thread a(worker, 0xA0, &goodA);
    std::thread b(worker, 0xB0, &goodB);
    // The counters are plain ints, each written by one thread; they may be read only once both
    // threads have been joined.
    a.join();
    b.join();
    // Each write was followed by its own read.
    EXPECT_EQ(goodA, kCommands);
    EXPECT_EQ(goodB, kCommands);
    const auto requests = s.rig.requests();
    // Steps through the log in pairs, write at the even index and read at the odd one. Two
    // interleaved commands would put two writes next to each other and break the pattern; the i +
    // 1 bound keeps an odd-sized log from being read past its end.
    for (size_t i = 0; i + 1 < requests.size(); i += 2) {
        EXPECT_EQ(requests[i].cdb, disksim::kWriteBlock) << i;
        EXPECT_EQ(requests[i + 1].cdb, disksim::kReadBlock) << i;
    }
}

}  // namespace
