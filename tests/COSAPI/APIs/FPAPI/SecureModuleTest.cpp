// The secure connection of the secure module: the commands 0xD1 to 0xD7 on
// the wire, the split of the handshake reply, the descrambling of it, the
// connected state, and bad replies, against a module on a fake vendor-tag
// transport. The descrambler the tests check against is their own, over
// OpenSSL's SHA-256.
#include <gtest/gtest.h>
#include <openssl/sha.h>
#include <openssl/x509.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "APIs/BaseAPIEx/BaseAPIEx_WBFKey.h"
#include "APIs/FPAPI/FPAPI_WBFMOCSecureFPModule.h"
#include "APIs/FPAPI/SecureConnectionSettings.h"
#include "COSAPI.h"
#include "COSFactory.h"
#include "COSInstance.h"
#include "COSAPI/APIs/FPAPI/FakeModuleLink.h"
#include "COSAPI/Protocols/TestBytes.h"

namespace {

using fake::Bytes;

// Selects the secure module when passed to fake::ModuleLink.
constexpr uint32_t kFakeSecureModule = 110;

Bytes Fill(size_t n, uint8_t value) { return Bytes(n, value); }

// A handshake reply: f-byte random, g-byte model certificate, then the six
// fixed fields, each filled with its own byte.
Bytes HandshakeReply(size_t f, size_t g) {
    // The random's length takes one byte, so f can be at most 255.
    Bytes r{static_cast<uint8_t>(f)};
    for (size_t i = 0; i < f; ++i) r.push_back(static_cast<uint8_t>(0x10 + i));
    // The certificate length takes two bytes, high byte first: 300 goes out as 01 2C.
    r.push_back(static_cast<uint8_t>(g >> 8));
    r.push_back(static_cast<uint8_t>(g));
    for (size_t i = 0; i < g; ++i) r.push_back(static_cast<uint8_t>(0x80 + i % 16));
    // The sizes add up to 322 bytes. The order is device public key, firmware public key, firmware
    // hash, model signature, device signature, MAC; the distinct fill bytes expose a swap between
    // fields of equal size.
    const std::pair<size_t, uint8_t> fields[] = {{65, 0xA1}, {65, 0xA2}, {32, 0xA3}, {64, 0xA4}, {64, 0xA5},
                                                 {32, 0xA6}};
    for (const auto& [n, v] : fields) r.insert(r.end(), n, v);
    return r;
}

Bytes Sha256(const Bytes& in) {
    Bytes out(SHA256_DIGEST_LENGTH);
    SHA256(in.data(), in.size(), out.data());
    return out;
}

// The module's scrambling, written from the wire description: the blocks
// before the last byte, each XORed with the next hash of a chain that
// begins with the hash of the seed.
Bytes Scramble(Bytes data, const Bytes& seed) {
    // XOR undoes itself, so applying this function twice with one seed restores the data, and the
    // tests use it both to scramble a reply and to predict a descrambled one.
    Bytes link = Sha256(seed);
    // The strict comparison keeps at least one byte out of the last block. 64 bytes give one
    // changed block, because 64 < 64 fails for k = 1, while 65 bytes give two.
    for (size_t k = 0; 32 * k + 32 < data.size(); ++k) {
        // The chain advances before its first use, so the first mask is the hash of the hash of
        // the seed.
        link = Sha256(link);
        for (size_t i = 0; i < 32; ++i) data[32 * k + i] ^= link[i];
    }
    return data;
}

// Copies the bytes out, so the result stays valid after the blob is freed.
Bytes BlobBytes(const _COSAPI_DATA_BLOB* blob) { return Bytes(blob->data, blob->data + blob->length); }

// Connects a secure module to a scripted fake. Tests set status and replies, call api, and check
// the result and the logged commands. Most steps need a handshake first, which Connected()
// provides.
class SecureModule : public ::testing::Test {
protected:
    void SetUp() override {
        // The settings are static and shared by the whole test program, so they are reset both
        // before and after each test; otherwise a seed set in one test would change how the next
        // one descrambles.
        SecureConnectionSettings::restoreDefaults();
        link.setHandler([this](uint8_t code, const Bytes& data) { return Handle(code, data); });
    }
    void TearDown() override { SecureConnectionSettings::restoreDefaults(); }

    // Each reply is the status, then whatever replies holds for the code, then, for 0xA6,
    // generated identifier records. A code without an entry gets the bare status, and a refusing
    // status applies to all commands until a test sets it back.
    Bytes Handle(uint8_t code, const Bytes& data) {
        Bytes reply{status};
        const auto it = replies.find(code);
        if (it != replies.end()) reply.insert(reply.end(), it->second.begin(), it->second.end());
        if (code == 0xA6) {
            // The identifier area: slot s holds identifier bytes of value s.
            const size_t offset = static_cast<size_t>(data[0] << 8 | data[1]);
            // Offset and length are both 16-bit with the high byte first. The request 00 C0 01 40
            // means offset 192 and length 320.
            const size_t length = static_cast<size_t>(data[2] << 8 | data[3]);
            // One record takes 64 bytes, so offset 192 with length 320 produces the records of
            // slots 3 to 7.
            for (size_t at = offset; at < offset + length; at += 64) {
                const size_t slot = at / 64;
                // Four header bytes: zero, the slot number with its low byte first, and the
                // identifier length 32. The resize then fills the other 60 bytes with the low byte
                // of the slot number.
                Bytes r{0x00, static_cast<uint8_t>(slot), static_cast<uint8_t>(slot >> 8), 32};
                r.resize(64, static_cast<uint8_t>(slot));
                reply.insert(reply.end(), r.begin(), r.end());
            }
        }
        return reply;
    }

    // Returns the data of the first logged command with this code, so a test that sends the same
    // code again has to clear the log in between to see the later one.
    std::string Sent(uint8_t code) const {
        for (const auto& c : link.commands()) {
            if (c.code == code) return ToHex(c.data);
        }
        // Keeps a command that was not sent apart from one sent without data, which gives an empty
        // string.
        return "none";
    }

    // Host records that own their blobs.
    struct Host {
        _COSAPI_SDCP_Handshake_Host* record = nullptr;
        Host(const Bytes& random, const Bytes& key) {
            COSAPI_SDCP_Handshake_Host_New(random.data(), random.size(), key.data(), key.size(), &record);
        }
        ~Host() { COSAPI_SDCP_Handshake_Host_Free(&record); }
    };
    // Frees the device record when the scope ends, also when a failed ASSERT leaves the test
    // early.
    struct Result {
        _COSAPI_SDCP_Handshake_Device* record = nullptr;
        ~Result() {
            if (record != nullptr) COSAPI_SDCP_Handshake_Device_Free(&record);
        }
    };

    // Stores the reply for 0xD1 and runs a handshake with the random 01 02 03 and the key 0A 0B.
    // The stored reply stays in place for later handshakes until it is replaced.
    uint32_t Connect(const Bytes& reply, Result* result) {
        replies[0xD1] = reply;
        Host host(Hex("01 02 03"), Hex("0A 0B"));
        return api.connect_secure(link.handle(), &settings, host.record, &result->record);
    }
    // Brings api into the connected state and then empties the log, so that tests see only the
    // commands they cause themselves.
    void Connected() {
        Result result;
        ASSERT_EQ(Connect(HandshakeReply(4, 5), &result), OK);
        link.clear();
    }

    fake::ModuleLink link{kFakeSecureModule, true};
    // Has to come before api, which keeps working through this pointer.
    BaseAPIEx_WBFKey exchange;
    FPAPI_WBFMOCSecureFPModule api{&exchange};
    // Built without an exchange, to show which calls need one and that its absence is reported
    // ahead of other errors.
    FPAPI_WBFMOCSecureFPModule detached{nullptr};
    _cosDeviceContext settings{};
    uint8_t status = 0x00;
    std::map<uint8_t, Bytes> replies;
};

// Before any handshake the sizes are available, while the steps that build on a connection answer
// DEV_STATE_INVALID without sending anything.
TEST_F(SecureModule, ANewObjectReportsItsSizesAndRefusesStepsThatNeedAConnection) {
    size_t sizes[3] = {};
    ASSERT_EQ(api.get_cert_sizes(link.handle(), &settings, &sizes[0], &sizes[1], &sizes[2]), OK);
    EXPECT_EQ(sizes[0], 3072u);
    EXPECT_EQ(sizes[1], 3072u);
    EXPECT_EQ(sizes[2], 3072u);
    // One null output among the three is enough for a refusal.
    EXPECT_EQ(api.get_cert_sizes(link.handle(), &settings, &sizes[0], nullptr, &sizes[2]), ARGUMENTBAD);
    EXPECT_FALSE(api.connected());

    _COSAPI_DATA_BLOB* nonce = nullptr;
    ASSERT_EQ(COSAPI_DataBlob_New(&nonce), OK);  // a blob the caller hands over
    EXPECT_EQ(api.enroll_begin(link.handle(), &settings, &nonce), DEV_STATE_INVALID);
    // The output is set to null even though the step is refused, so the blob passed in is no
    // longer the caller's to free.
    EXPECT_EQ(nonce, nullptr);
    // A null pointer with length 0 is a valid empty blob, so the refusals below come from the
    // missing connection and not from the argument.
    _COSAPI_DATA_BLOB blob{nullptr, 0};
    EXPECT_EQ(api.enroll_commit(link.handle(), &settings, &blob), DEV_STATE_INVALID);
    _COSAPI_SDCP_Reconnect_Host* host = nullptr;
    ASSERT_EQ(COSAPI_SDCP_Reconnect_Host_New("r", 1, &host), OK);
    _COSAPI_SDCP_Reconnect_Device* device = nullptr;
    EXPECT_EQ(api.reconnect_secure(link.handle(), &settings, host, &device), DEV_STATE_INVALID);
    COSAPI_SDCP_Reconnect_Host_Free(&host);
    _COSAPI_DATA_BLOB* id = nullptr;
    _COSAPI_DATA_BLOB* mac = nullptr;
    EXPECT_EQ(api.identify_confirm(link.handle(), &settings, &blob, &id, &mac), DEV_STATE_INVALID);
    EXPECT_TRUE(link.commands().empty());
}

// Pins the order of the checks: a missing exchange first, then the arguments, then the connection.
TEST_F(SecureModule, EntryChecksComeInTheirOrder) {
    size_t size = 0;
    Result result;
    Host host(Hex("01"), Hex("02"));
    _COSAPI_DATA_BLOB blob{nullptr, 0};
    _COSAPI_DATA_BLOB* out = nullptr;
    // The handle and the settings are null too, yet the missing exchange decides the result.
    EXPECT_EQ(detached.get_cert_sizes(nullptr, nullptr, &size, &size, &size), BASEAPI_INVALID);
    EXPECT_EQ(detached.connect_secure(nullptr, nullptr, host.record, &result.record), BASEAPI_INVALID);
    EXPECT_EQ(detached.enroll_begin(nullptr, nullptr, &out), BASEAPI_INVALID);
    EXPECT_EQ(detached.enroll_commit(nullptr, nullptr, &blob), BASEAPI_INVALID);
    EXPECT_EQ(detached.identify_confirm(nullptr, nullptr, &blob, &out, &out), BASEAPI_INVALID);
    EXPECT_EQ(detached.get_secure_fp_list(nullptr, nullptr, 3, nullptr, &size), BASEAPI_INVALID);
    // These two need no device.
    EXPECT_EQ(detached.enroll_discard(nullptr, nullptr), OK);
    EXPECT_EQ(detached.set_cert_protect(nullptr, nullptr, true), OK);
    // The flag is kept in the object itself, so it can be switched without a device.
    EXPECT_TRUE(detached.certProtect());

    EXPECT_EQ(api.connect_secure(link.handle(), &settings, nullptr, &result.record), ARGUMENTBAD);
    EXPECT_EQ(api.connect_secure(link.handle(), &settings, host.record, nullptr), ARGUMENTBAD);
    // The record exists, but both blob pointers inside it are null.
    _COSAPI_SDCP_Handshake_Host missing{nullptr, nullptr};
    EXPECT_EQ(api.connect_secure(link.handle(), &settings, &missing, &result.record), ARGUMENTBAD);
    _COSAPI_DATA_BLOB lying{nullptr, 4};  // a length without bytes
    // There is no connection at this point, so ARGUMENTBAD in place of DEV_STATE_INVALID shows
    // that arguments are checked first.
    EXPECT_EQ(api.enroll_begin(link.handle(), &settings, nullptr), ARGUMENTBAD);
    EXPECT_EQ(api.enroll_commit(link.handle(), &settings, nullptr), ARGUMENTBAD);
    EXPECT_EQ(api.enroll_commit(link.handle(), &settings, &lying), ARGUMENTBAD);
    EXPECT_EQ(api.identify_confirm(link.handle(), &settings, nullptr, &out, &out), ARGUMENTBAD);
    EXPECT_EQ(api.identify_confirm(link.handle(), &settings, &blob, nullptr, &out), ARGUMENTBAD);
    EXPECT_EQ(api.identify_confirm(link.handle(), &settings, &blob, &out, nullptr), ARGUMENTBAD);
    EXPECT_TRUE(link.commands().empty());
}

TEST_F(SecureModule, TheHandshakeSendsRandomThenKeyAndSplitsTheReply) {
    Result result;
    ASSERT_EQ(Connect(HandshakeReply(4, 5), &result), OK);
    // Random and key are joined without any length or separator.
    EXPECT_EQ(Sent(0xD1), "01 02 03 0A 0B");
    EXPECT_EQ(link.commands()[0].timeoutMs, 0u);  // the caller's context
    EXPECT_TRUE(api.connected());
    // Each field was filled with its own byte, so a wrong offset or a swap in the split shows as a
    // wrong value.
    const _COSAPI_SDCP_Handshake_Device& d = *result.record;
    EXPECT_EQ(ToHex(BlobBytes(d.deviceRandom)), "10 11 12 13");
    EXPECT_EQ(ToHex(BlobBytes(d.modelCertificate)), "80 81 82 83 84");
    EXPECT_EQ(BlobBytes(d.devicePublicKey), Fill(65, 0xA1));
    EXPECT_EQ(BlobBytes(d.firmwarePublicKey), Fill(65, 0xA2));
    EXPECT_EQ(BlobBytes(d.firmwareHash), Fill(32, 0xA3));
    EXPECT_EQ(BlobBytes(d.modelSignature), Fill(64, 0xA4));
    EXPECT_EQ(BlobBytes(d.deviceSignature), Fill(64, 0xA5));
    EXPECT_EQ(BlobBytes(d.mac), Fill(32, 0xA6));
    // The third and fourth blobs are the two CA certificates, unchanged.
    const auto& ca1 = SecureConnectionSettings::kDefaultCA1;
    const auto& ca2 = SecureConnectionSettings::kDefaultCA2;
    EXPECT_EQ(BlobBytes(d.caCertificate1), Bytes(ca1.begin(), ca1.end()));
    EXPECT_EQ(BlobBytes(d.caCertificate2), Bytes(ca2.begin(), ca2.end()));
}

TEST_F(SecureModule, HandshakeReplyLengths) {
    // h is 1 length byte, 7 random bytes, 2 length bytes and 300 certificate bytes.
    const Bytes whole = HandshakeReply(7, 300);  // h + 322 bytes, h = 310
    ASSERT_EQ(whole.size(), 310u + 322u);
    struct Case {
        const char* what;
        Bytes reply;
        uint32_t rc;
    };
    Bytes longer = whole;
    longer.insert(longer.end(), 9, 0xEE);
    // The cuts follow the layout: 8 bytes end right after the random, 9 end inside the certificate
    // length, 200 end inside the certificate, which starts at offset 10. An empty random or
    // certificate is a complete reply by its lengths and fails with a different code.
    const Case cases[] = {
        {"empty", {}, RECEIVE_DATA_INVALID},
        {"length byte only", Hex("07"), RECEIVE_DATA_INVALID},
        {"random without certificate length", Bytes(whole.begin(), whole.begin() + 8), RECEIVE_DATA_INVALID},
        {"one byte of the certificate length", Bytes(whole.begin(), whole.begin() + 9), RECEIVE_DATA_INVALID},
        {"certificate cut", Bytes(whole.begin(), whole.begin() + 200), RECEIVE_DATA_INVALID},
        {"MAC cut by one byte", Bytes(whole.begin(), whole.end() - 1), RECEIVE_DATA_INVALID},
        {"an empty random", HandshakeReply(0, 5), ARGUMENTBAD},
        {"an empty model certificate", HandshakeReply(3, 0), ARGUMENTBAD},
        {"a certificate length that claims 65535 bytes", Hex("01 10 FF FF 00 00"), RECEIVE_DATA_INVALID},
        {"exact", whole, OK},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new object for each case, because connected() would otherwise still report a success
        // from an earlier one.
        FPAPI_WBFMOCSecureFPModule fresh(&exchange);
        replies[0xD1] = c.reply;
        Host host(Hex("01"), Hex("02"));
        Result result;
        EXPECT_EQ(fresh.connect_secure(link.handle(), &settings, host.record, &result.record), c.rc);
        EXPECT_EQ(fresh.connected(), c.rc == OK);
        // The caller gets a record on success and none on failure.
        EXPECT_EQ(result.record == nullptr, c.rc != OK);
    }
    // Bytes after the MAC are ignored.
    Result result;
    ASSERT_EQ(Connect(longer, &result), OK);
    EXPECT_EQ(BlobBytes(result.record->mac), Fill(32, 0xA6));
    EXPECT_EQ(BlobBytes(result.record->modelCertificate).size(), 300u);
}

TEST_F(SecureModule, AFailedHandshakeLeavesTheConnectionAsItWas) {
    Connected();
    // Set on the fixture, so it applies to each command until it is put back below.
    status = 0xFC;  // the module refuses
    Result result;
    EXPECT_EQ(Connect(HandshakeReply(4, 5), &result), COMMAND_INVALID);
    status = 0x00;
    // The reply announces a random of four bytes and ends there.
    EXPECT_EQ(Connect(Hex("04"), &result), RECEIVE_DATA_INVALID);
    // The earlier connection survives both a refusal by the module and a reply that can't be
    // split.
    EXPECT_TRUE(api.connected());
    // A second handshake runs like the first.
    ASSERT_EQ(Connect(HandshakeReply(2, 2), &result), OK);
    EXPECT_EQ(ToHex(BlobBytes(result.record->deviceRandom)), "10 11");
}

TEST_F(SecureModule, HostDataTooLongForOneFrameIsRefusedBeforeSending) {
    // 65534 random bytes and one key byte make 65535 bytes of command data, which must be refused
    // with nothing in the log.
    const Bytes random(0xFFFE, 0x01);
    Host host(random, Hex("02"));
    Result result;
    EXPECT_EQ(api.connect_secure(link.handle(), &settings, host.record, &result.record), DATA_LEN_ERROR);
    EXPECT_TRUE(link.commands().empty());
}

TEST_F(SecureModule, TheDescramblerChangesWholeBlocksBeforeTheLastByte) {
    const Bytes seed = Hex("01 23 45 67 89 AB CD EF");
    // The seed has 8 bytes. It replaces the shared default until TearDown restores it.
    ASSERT_TRUE(SecureConnectionSettings::setDescrambleSeed(seed.data(), seed.size()));
    // Length, then how many leading bytes change.
    const std::pair<size_t, size_t> cases[] = {{0, 0},   {1, 0},   {32, 0},  {33, 32},
                                               {64, 32}, {65, 64}, {96, 64}, {97, 96}};
    for (const auto& [length, changed] : cases) {
        SCOPED_TRACE(length);
        Bytes data(length);
        for (size_t i = 0; i < length; ++i) data[i] = static_cast<uint8_t>(i * 7);
        const Bytes original = data;
        uint8_t dummy = 0;
        // An empty vector may return a null pointer, which the function refuses, so length 0 is
        // tested with the address of a dummy byte.
        ASSERT_EQ(FPAPI_WBFMOCSecureFPModule::cert_protect_decrypt(length ? data.data() : &dummy, length), OK);
        EXPECT_EQ(data, Scramble(original, seed));
        // Checks the untouched tail without relying on Scramble, so an error shared by both
        // implementations would still show.
        EXPECT_EQ(Bytes(data.begin() + static_cast<long>(changed), data.end()),
                  Bytes(original.begin() + static_cast<long>(changed), original.end()));
        if (changed != 0) {
            // Guards against a descrambler that leaves everything as it is.
            EXPECT_NE(Bytes(data.begin(), data.begin() + 32), Bytes(original.begin(), original.begin() + 32));
        }
    }
    EXPECT_EQ(FPAPI_WBFMOCSecureFPModule::cert_protect_decrypt(nullptr, 64), ARGUMENTBAD);
    // The first block is XORed with the hash of the hash of the seed.
    Bytes zeros(33, 0x00);
    // XOR with zeros leaves the bare mask in the buffer, and 33 is the smallest length at which a
    // block changes.
    ASSERT_EQ(FPAPI_WBFMOCSecureFPModule::cert_protect_decrypt(zeros.data(), zeros.size()), OK);
    EXPECT_EQ(Bytes(zeros.begin(), zeros.begin() + 32), Sha256(Sha256(seed)));
}

TEST_F(SecureModule, WithProtectionOnTheHandshakeReplyIsDescrambledBeforeItIsSplit) {
    // SetUp has restored the defaults, so this is the seed the module object will use as well.
    const SecureConnectionSettings::Seed seed = SecureConnectionSettings::descrambleSeed();
    // The reply has 1 + 16 + 2 + 40 + 322 = 381 bytes, of which scrambling changes the first 352.
    // That includes both length fields, so the split can only work after descrambling.
    const Bytes plain = HandshakeReply(16, 40);
    ASSERT_EQ(api.set_cert_protect(link.handle(), &settings, true), OK);
    Result result;
    ASSERT_EQ(Connect(Scramble(plain, Bytes(seed.begin(), seed.end())), &result), OK);
    EXPECT_EQ(BlobBytes(result.record->deviceRandom).size(), 16u);
    EXPECT_EQ(BlobBytes(result.record->devicePublicKey), Fill(65, 0xA1));
    EXPECT_EQ(BlobBytes(result.record->mac), Fill(32, 0xA6));
    // Protection off again: the same scrambled reply no longer splits as sent.
    ASSERT_EQ(api.set_cert_protect(link.handle(), &settings, false), OK);
    Result plainResult;
    // This handshake gets the plain reply, which must be split as it arrives now that the flag is
    // off.
    ASSERT_EQ(Connect(plain, &plainResult), OK);
    EXPECT_EQ(BlobBytes(plainResult.record->deviceRandom).size(), 16u);
}

// A reconnect sends the host random alone and takes the MAC from the start of the reply, ignoring
// what follows.
TEST_F(SecureModule, ReconnectSendsTheHostRandomAndKeepsTheFirst32Bytes) {
    Connected();
    api.set_cert_protect(link.handle(), &settings, true);  // never applied to this reply
    _COSAPI_SDCP_Reconnect_Host* host = nullptr;
    ASSERT_EQ(COSAPI_SDCP_Reconnect_Host_New("\x05\x06\x07", 3, &host), OK);
    _COSAPI_SDCP_Reconnect_Device* device = nullptr;
    // One byte short of a MAC.
    replies[0xD2] = Fill(31, 0x44);
    EXPECT_EQ(api.reconnect_secure(link.handle(), &settings, host, &device), RECEIVE_DATA_INVALID);
    EXPECT_EQ(device, nullptr);
    // A full MAC followed by eight other bytes; these must not show up in the result.
    Bytes reply = Fill(32, 0x44);
    reply.insert(reply.end(), 8, 0x55);
    replies[0xD2] = reply;
    ASSERT_EQ(api.reconnect_secure(link.handle(), &settings, host, &device), OK);
    EXPECT_EQ(Sent(0xD2), "05 06 07");
    // The flag set above is on, yet the MAC comes back exactly as the module sent it.
    EXPECT_EQ(BlobBytes(device->mac), Fill(32, 0x44));
    COSAPI_SDCP_Reconnect_Device_Free(&device);
    COSAPI_SDCP_Reconnect_Host_Free(&host);
}

// Walks through one enrolment: the nonce from 0xD3, the commit with 0xD4, and the discard, which
// is purely local.
TEST_F(SecureModule, EnrolmentBeginCommitAndDiscard) {
    Connected();
    _COSAPI_DATA_BLOB* nonce = nullptr;
    // One byte less than a nonce needs, so the call fails and hands out no blob.
    replies[0xD3] = Fill(31, 0x21);
    EXPECT_EQ(api.enroll_begin(link.handle(), &settings, &nonce), RECEIVE_DATA_INVALID);
    EXPECT_EQ(nonce, nullptr);
    status = 0xFC;
    EXPECT_EQ(api.enroll_begin(link.handle(), &settings, &nonce), COMMAND_INVALID);
    EXPECT_EQ(nonce, nullptr);
    status = 0x00;
    // Only the first 32 of these 40 bytes become the nonce.
    replies[0xD3] = Fill(40, 0x21);
    ASSERT_EQ(api.enroll_begin(link.handle(), &settings, &nonce), OK);
    // The empty string means that the command was sent without data; a command that never went out
    // would read "none".
    EXPECT_EQ(Sent(0xD3), "");
    EXPECT_EQ(BlobBytes(nonce), Fill(32, 0x21));
    // A blob already held is replaced, not leaked.
    ASSERT_EQ(api.enroll_begin(link.handle(), &settings, &nonce), OK);
    ASSERT_NE(nonce, nullptr);

    _COSAPI_DATA_BLOB empty{nullptr, 0};
    // The blob passed to the commit goes out unchanged as the command's data; the nonce serves
    // here as handy content.
    ASSERT_EQ(api.enroll_commit(link.handle(), &settings, nonce), OK);
    EXPECT_EQ(Sent(0xD4), ToHex(Fill(32, 0x21)));
    // Needed because Sent looks at the first 0xD4 in the log, which would be the commit before.
    link.clear();
    // An empty blob is accepted and still sends the command.
    ASSERT_EQ(api.enroll_commit(link.handle(), &settings, &empty), OK);
    EXPECT_EQ(Sent(0xD4), "");
    status = 0xFC;
    EXPECT_EQ(api.enroll_commit(link.handle(), &settings, &empty), COMMAND_INVALID);
    status = 0x00;
    // Clears the commits from the log so that the check below proves the discard sends nothing.
    link.clear();
    EXPECT_EQ(api.enroll_discard(link.handle(), &settings), OK);
    EXPECT_TRUE(link.commands().empty());
    EXPECT_TRUE(api.connected());
    COSAPI_DataBlob_Free(&nonce);
}

// The reply is a 32-byte identity followed by a 32-byte MAC, so at least 64 bytes are needed.
TEST_F(SecureModule, IdentifyConfirmSplitsIdentityAndMac) {
    Connected();
    _COSAPI_DATA_BLOB* nonce = nullptr;
    ASSERT_EQ(COSAPI_DataBlob_New(&nonce), OK);
    ASSERT_EQ(COSAPI_DataBlob_Set(nonce, "\x09\x08", 2), OK);
    _COSAPI_DATA_BLOB* id = nullptr;
    _COSAPI_DATA_BLOB* mac = nullptr;
    Bytes reply = Fill(32, 0x1D);
    // 32 + 31 = 63 bytes, one too few: neither output may be filled, although the identity part is
    // complete.
    reply.insert(reply.end(), 31, 0x3A);
    replies[0xD6] = reply;
    EXPECT_EQ(api.identify_confirm(link.handle(), &settings, nonce, &id, &mac), RECEIVE_DATA_INVALID);
    EXPECT_EQ(id, nullptr);
    EXPECT_EQ(mac, nullptr);
    // The first byte added completes the MAC; the second, 0x99, is surplus and must be ignored.
    reply.push_back(0x3A);
    reply.push_back(0x99);
    replies[0xD6] = reply;
    ASSERT_EQ(api.identify_confirm(link.handle(), &settings, nonce, &id, &mac), OK);
    EXPECT_EQ(Sent(0xD6), "09 08");
    EXPECT_EQ(BlobBytes(id), Fill(32, 0x1D));
    EXPECT_EQ(BlobBytes(mac), Fill(32, 0x3A));
    COSAPI_DataBlob_Free(&id);
    COSAPI_DataBlob_Free(&mac);
    COSAPI_DataBlob_Free(&nonce);
}

TEST_F(SecureModule, SecureListSelectsSlotsByKind) {
    // One byte for each slot, here slots 0 to 8. Type 1 selects the slots holding 01, type 2 those
    // holding 02, and type 3 both; 00, 09 and FF are not counted by any of them.
    replies[0xD7] = Hex("00 01 02 09 02 01 00 01 FF");
    size_t count = 0;
    // Types outside 1 to 3 and a null count are refused before anything is sent.
    EXPECT_EQ(api.get_secure_fp_list(link.handle(), &settings, 0, nullptr, &count), BASEAPI_INVALID);
    EXPECT_EQ(api.get_secure_fp_list(link.handle(), &settings, 4, nullptr, &count), BASEAPI_INVALID);
    EXPECT_EQ(api.get_secure_fp_list(link.handle(), &settings, 3, nullptr, nullptr), BASEAPI_INVALID);
    EXPECT_TRUE(link.commands().empty());

    // The list works without a connection.
    const std::pair<uint32_t, size_t> totals[] = {{1, 3}, {2, 2}, {3, 5}};
    for (const auto& [type, total] : totals) {
        ASSERT_EQ(api.get_secure_fp_list(link.handle(), &settings, type, nullptr, &count), OK);
        EXPECT_EQ(count, total) << type;
    }
    EXPECT_EQ(Sent(0xD7), "");

    _COSAPI_FPRecord* records = nullptr;
    ASSERT_EQ(COSAPI_NewFPRecord(8, &records), OK);
    // The kind of the first record tells the call what to return; an index record asks for slot
    // numbers.
    COSAPI_InitFPRecord_Index(&records[0], 0);
    // Room for four where five are needed: the call fails, but count then tells the caller the
    // size to bring.
    count = 4;
    EXPECT_EQ(api.get_secure_fp_list(link.handle(), &settings, 3, records, &count), BUFFER_TOO_SMALL);
    EXPECT_EQ(count, 5u);
    // count is the capacity on the way in and the number of records on the way out, so it is set
    // again before each call.
    count = 8;
    ASSERT_EQ(api.get_secure_fp_list(link.handle(), &settings, 1, records, &count), OK);
    ASSERT_EQ(count, 3u);
    EXPECT_EQ(records[0].index, 1u);
    EXPECT_EQ(records[1].index, 5u);
    EXPECT_EQ(records[2].index, 7u);
    count = 8;
    ASSERT_EQ(api.get_secure_fp_list(link.handle(), &settings, 2, records, &count), OK);
    ASSERT_EQ(count, 2u);
    EXPECT_EQ(records[0].type, kFPRecordIndex);
    EXPECT_EQ(records[0].index, 2u);
    EXPECT_EQ(records[1].index, 4u);

    // A reply without slot bytes is an empty list and not an error.
    replies[0xD7] = {};
    count = 8;
    EXPECT_EQ(api.get_secure_fp_list(link.handle(), &settings, 3, records, &count), OK);
    EXPECT_EQ(count, 0u);
    // Matches only at slots 3 and 7, the last one being the final byte of the reply.
    replies[0xD7] = Hex("00 00 00 01 00 00 00 01");
    count = 8;
    ASSERT_EQ(api.get_secure_fp_list(link.handle(), &settings, 1, records, &count), OK);
    ASSERT_EQ(count, 2u);
    EXPECT_EQ(records[0].index, 3u);
    EXPECT_EQ(records[1].index, 7u);
    // The count has to be the one given to COSAPI_NewFPRecord, not the number of records filled.
    COSAPI_DeleteFPRecord(records, 8);
}

TEST_F(SecureModule, AnArrayOfNoRecordsIsNeverRead) {
    // The pointer is not null but has no element behind it. Since the first record normally tells
    // which kind is wanted, the call must look at the capacity before it reads that record.
    auto* none = new _COSAPI_FPRecord[0];
    size_t count = 0;
    replies[0xD7] = Hex("00 00");
    EXPECT_EQ(api.get_secure_fp_list(link.handle(), &settings, 3, none, &count), OK);
    EXPECT_EQ(count, 0u);
    // Slot 1 now matches, so one record is needed and the capacity of 0 is too small.
    replies[0xD7] = Hex("00 01");
    EXPECT_EQ(api.get_secure_fp_list(link.handle(), &settings, 3, none, &count), BUFFER_TOO_SMALL);
    EXPECT_EQ(count, 1u);
    delete[] none;
}

// With a data record in front, the call fetches the identifiers as well: first the list with 0xD7,
// then the identifier area with 0xA6.
TEST_F(SecureModule, SecureListOfDataRecordsReadsTheIdentifierArea) {
    replies[0xD7] = Hex("00 00 00 02 00 00 00 01");
    _COSAPI_FPRecord* records = nullptr;
    ASSERT_EQ(COSAPI_NewFPRecord(4, &records), OK);
    // One byte is enough content; the record only has to be of the data kind to select this form
    // of answer.
    const uint8_t ask[] = {0x00};
    ASSERT_EQ(COSAPI_InitFPRecord_Data(&records[0], ask, 1), OK);
    size_t count = 4;
    ASSERT_EQ(api.get_secure_fp_list(link.handle(), &settings, 3, records, &count), OK);
    ASSERT_EQ(count, 2u);
    // Slots 3 and 7 are read as one block.
    EXPECT_EQ(Sent(0xA6), "00 C0 01 40");
    for (size_t k = 0; k < 2; ++k) {
        const uint8_t slot = k == 0 ? 3 : 7;
        ASSERT_EQ(records[k].type, kFPRecordData);
        // Two bytes carrying the slot number and the 32 identifier bytes make 34.
        ASSERT_EQ(records[k].length, 34u);
        EXPECT_EQ(records[k].data[0], 0);
        EXPECT_EQ(records[k].data[1], slot);
        EXPECT_EQ(Bytes(records[k].data + 2, records[k].data + 34), Fill(32, slot));
    }
    COSAPI_DeleteFPRecord(records, 4);
}

TEST_F(SecureModule, ASecureListBeyondTheIdentifierAreaIsRefused) {
    Bytes kinds(1100, 0x00);
    // Slot 1050 would begin at 1050 * 64 = 67200, beyond the 65535 that a 16-bit offset can
    // express; slot 1023 at 65472 is the last that fits.
    kinds[1050] = 0x01;
    replies[0xD7] = kinds;
    _COSAPI_FPRecord* records = nullptr;
    ASSERT_EQ(COSAPI_NewFPRecord(1, &records), OK);
    const uint8_t ask[] = {0x00};
    ASSERT_EQ(COSAPI_InitFPRecord_Data(&records[0], ask, 1), OK);
    // Room for the one match, so the buffer size can't be the reason for the refusal.
    size_t count = 1;
    // Slot 1050 has no place in the 16-bit offsets of the area.
    EXPECT_EQ(api.get_secure_fp_list(link.handle(), &settings, 1, records, &count), ARGUMENTBAD);
    // The refusal comes before the identifier read, so no shortened offset reaches the module.
    EXPECT_EQ(Sent(0xA6), "none");
    COSAPI_DeleteFPRecord(records, 1);
}

TEST_F(SecureModule, TheFingerprintOperationsAreTheDataModules) {
    // 0x21 has bits 0 and 5 set, one bit for each occupied slot, which gives the count of 2.
    replies[0x1F] = Hex("21");  // slots 0 and 5
    size_t count = 0;
    ASSERT_EQ(api.getFPList(link.handle(), &settings, nullptr, &count), OK);
    EXPECT_EQ(count, 2u);
    // The cast goes through the FPAPI base, so it succeeds only if the object really derives from
    // the data module.
    EXPECT_NE(dynamic_cast<FPAPI_WBFMOCDataFPModule*>(static_cast<FPAPI*>(&api)), nullptr);
}

// The compiled-in certificates: DER X.509 version 3, as OpenSSL reads them.
TEST(SecureConnectionSettings, TheCompiledInCertificatesAreWhatTheModuleHandsOut) {
    struct Case {
        Bytes der;
        size_t length;
        int curve;
        int signature;
    };
    const auto& ca1 = SecureConnectionSettings::kDefaultCA1;
    const auto& ca2 = SecureConnectionSettings::kDefaultCA2;
    // Each row holds the certificate, its exact length, the curve of its key and its signature
    // algorithm; the smaller one is on P-256 with SHA-256, the larger on P-384 with SHA-384.
    const Case cases[] = {
        {Bytes(ca1.begin(), ca1.end()), 967, NID_X9_62_prime256v1, NID_ecdsa_with_SHA256},
        {Bytes(ca2.begin(), ca2.end()), 1114, NID_secp384r1, NID_ecdsa_with_SHA384},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.length);
        EXPECT_EQ(c.der.size(), c.length);
        // d2i_X509 moves the pointer it is given past what it parsed, so a separate pointer is
        // used and then compared with the end of the data.
        const unsigned char* p = c.der.data();
        X509* cert = d2i_X509(nullptr, &p, static_cast<long>(c.der.size()));
        ASSERT_NE(cert, nullptr);
        EXPECT_EQ(p, c.der.data() + c.der.size());  // nothing after the certificate
        // X.509 stores the version counted from zero.
        EXPECT_EQ(X509_get_version(cert), 2);       // version 3
        EXPECT_EQ(X509_get_signature_nid(cert), c.signature);
        // The key still belongs to the certificate: it must not be freed on its own, and it may
        // not be used after X509_free.
        EVP_PKEY* key = X509_get0_pubkey(cert);
        ASSERT_NE(key, nullptr);
        char group[64] = {};
        size_t groupLength = 0;
        ASSERT_EQ(EVP_PKEY_get_group_name(key, group, sizeof group, &groupLength), 1);
        // OpenSSL returns the curve as a name, which is turned into a numeric identifier to
        // compare with the table.
        EXPECT_EQ(OBJ_sn2nid(group), c.curve);
        // Self-signed: the certificate verifies under its own key.
        EXPECT_EQ(X509_verify(cert, key), 1);
        X509_free(cert);
    }
}

#ifdef M7081_KEYS_DIR
// Built only when M7081_KEYS_DIR is defined. Keeps the compiled-in values equal to the files in
// that directory, so changing one side alone fails here.
TEST(SecureConnectionSettings, TheDefaultsAreTheDevelopmentFiles) {
    // A file that can't be opened reads as empty, which makes the certificate comparisons fail.
    auto read = [](const std::string& name) {
        std::ifstream in(std::string(M7081_KEYS_DIR) + "/" + name, std::ios::binary);
        return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    };
    const auto& ca1 = SecureConnectionSettings::kDefaultCA1;
    const auto& ca2 = SecureConnectionSettings::kDefaultCA2;
    EXPECT_EQ(read("secure-ca1.der"), Bytes(ca1.begin(), ca1.end()));
    EXPECT_EQ(read("secure-ca2.der"), Bytes(ca2.begin(), ca2.end()));
    std::string hex;
    // Writes the seed as lower-case hex, high half of each byte first, to match the text in the
    // file.
    for (uint8_t b : SecureConnectionSettings::kDefaultSeed) {
        static const char* digits = "0123456789abcdef";
        hex += digits[b >> 4];
        hex += digits[b & 15];
    }
    const Bytes seedFile = read("secure-descramble-seed.hex");
    // Only the first 16 characters count, two for each of the 8 seed bytes, so a line end in the
    // file does no harm.
    EXPECT_EQ(std::string(seedFile.begin(), seedFile.begin() + 16), hex);
}
#endif

// A refused value must leave the previous one in place, and an accepted one replaces it entirely.
TEST(SecureConnectionSettings, ValuesAreReplacedWholeOrNotAtAll) {
    const uint8_t cert[] = {0x30, 0x03, 0x02, 0x01, 0x00};
    // The three refusals are a null pointer, a length of zero, and a seed of 5 bytes.
    EXPECT_FALSE(SecureConnectionSettings::setCACertificate1(nullptr, 5));
    EXPECT_FALSE(SecureConnectionSettings::setCACertificate2(cert, 0));
    EXPECT_FALSE(SecureConnectionSettings::setDescrambleSeed(cert, 5));
    EXPECT_EQ(SecureConnectionSettings::caCertificate1().size(), 967u);
    // The length goes from 1114 to 5 bytes, so anything left of the old certificate would show in
    // the comparison.
    ASSERT_TRUE(SecureConnectionSettings::setCACertificate2(cert, sizeof cert));
    EXPECT_EQ(SecureConnectionSettings::caCertificate2(), Bytes(cert, cert + sizeof cert));
    // This test has no fixture to clean up after it, so it restores the shared defaults itself.
    SecureConnectionSettings::restoreDefaults();
    EXPECT_EQ(SecureConnectionSettings::caCertificate2().size(), 1114u);
}

// Through the library interface: the factory's bundle for the secure module
// carries these steps, the others answer "NOT_SUPPORTED".
TEST(SecureModuleRoutes, TheLibraryReachesTheSecureSteps) {
    fake::ModuleLink link{kFakeSecureModule, true};
    // Only the handshake needs a body; the other commands get a bare success.
    link.setHandler([](uint8_t code, const Bytes&) {
        Bytes reply{0x00};
        if (code == 0xD1) {
            const Bytes body = HandshakeReply(2, 3);
            reply.insert(reply.end(), body.begin(), body.end());
        }
        return reply;
    });
    // 205 and 206 lead to the secure steps, while 202 stands for a type without them.
    for (_COSAPI_COSTYPE cosType : {205u, 206u, 202u}) {
        SCOPED_TRACE(cosType);
        COSInstance* instance = nullptr;
        ASSERT_EQ(COSFactory::getCOSInstance(nullptr, cosType, &instance), OK);
        // The context ties the fake device handle to the instance, and the library calls below
        // take both from it.
        _COSAPIContext ctx{link.handle(), instance, cosType};
        _COSAPI_SDCP_Handshake_Host* host = nullptr;
        ASSERT_EQ(COSAPI_SDCP_Handshake_Host_New("\x01", 1, "\x02", 1, &host), OK);
        _COSAPI_SDCP_Handshake_Device* device = nullptr;
        size_t sizes[3] = {};
        if (cosType == 202) {
            // The arguments are the same as for the secure types, so the refusal depends on the
            // type alone.
            EXPECT_EQ(COSAPI_SDCP_ConnectSecure(&ctx, nullptr, host, &device), NOT_SUPPORTED);
            EXPECT_EQ(COSAPI_SDCP_GetCertSizes(&ctx, nullptr, &sizes[0], &sizes[1], &sizes[2]), NOT_SUPPORTED);
        } else {
            // Switches the protection off, because the fake sends its handshake reply unscrambled.
            EXPECT_EQ(COSAPI_SDCP_SetCertProtect(&ctx, nullptr, 0x00), OK);
            ASSERT_EQ(COSAPI_SDCP_ConnectSecure(&ctx, nullptr, host, &device), OK);
            EXPECT_EQ(ToHex(BlobBytes(device->modelCertificate)), "80 81 82");
            EXPECT_EQ(COSAPI_SDCP_GetCertSizes(&ctx, nullptr, &sizes[0], &sizes[1], &sizes[2]), OK);
            EXPECT_EQ(sizes[2], 3072u);
            EXPECT_EQ(COSAPI_SDCP_EnrollDiscard(&ctx, nullptr), OK);
            // Freed in this branch only, since the other one gets no device record.
            COSAPI_SDCP_Handshake_Device_Free(&device);
        }
        COSAPI_SDCP_Handshake_Host_Free(&host);
        // Each pass releases its own instance before the next type asks for a new one.
        COSFactory::releaseCOSInstance(instance);
    }
}

}  // namespace
