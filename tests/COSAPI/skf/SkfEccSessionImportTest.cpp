// Session keys that arrive wrapped under a container's ECC exchange key:
// the holder wraps them with OpenSSL's SM2 under the public key the library
// exports, the library imports them, and the key they name encrypts as
// OpenSSL's SM4 does with the same key. Ciphers that do not unwrap make no
// key.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include "COSAPI/skf/SkfEccHost.h"
#include "COSAPI/skf/SkfHostSide.h"

namespace {

using namespace skfecc;
using skftest::Kind;

constexpr uint8_t kEccForm = 1;
constexpr uint32_t kSm4Cbc = 0x402;
constexpr size_t kCoordinateBytes = 32;
// Preset in a key handle before an import that must fail. It is not 0, so a failing call that
// cleared the handle would be noticed too.
constexpr uint16_t kUntouched = 0x5A5A;

// One DER element from at: its tag and contents; none when it is cut short
// or its length takes more than two bytes (no SM2 cipher of a session key
// needs more).
struct Element {
    uint8_t tag = 0;
    Bytes value;
};
// Moves at past what it has read, so successive calls walk through neighbouring elements. After a
// failure at may already stand behind the tag and length, but it never passes the end, which keeps
// the unsigned subtractions from wrapping.
std::optional<Element> readElement(const Bytes& der, size_t& at) {
    if (der.size() - at < 2) return std::nullopt;
    Element e;
    e.tag = der[at++];
    size_t len = der[at++];
    // With the high bit set, the low seven bits count the length bytes that follow: 82 01 02 gives
    // 0x0102, or 258 bytes, while a plain 20 means 32 bytes. A count of 0 is the indefinite form,
    // which DER does not allow.
    if ((len & 0x80) != 0) {
        const size_t count = len & 0x7F;
        if (count == 0 || count > 2 || der.size() - at < count) return std::nullopt;
        len = 0;
        for (size_t i = 0; i < count; ++i) len = len << 8 | der[at++];
    }
    if (der.size() - at < len) return std::nullopt;
    e.value.assign(der.begin() + static_cast<std::ptrdiff_t>(at), der.begin() + static_cast<std::ptrdiff_t>(at + len));
    at += len;
    return e;
}

// A DER INTEGER's contents as a 32-byte coordinate: DER drops leading zero
// bytes and adds one before a high bit.
std::optional<Bytes> coordinate(const Bytes& integer) {
    // A 33-byte integer 00 FF ... loses its leading zero and fills the 32 bytes exactly; a 31-byte
    // one gets a single zero in front. Without this padding, C3 and C2 would start at shifting
    // offsets.
    size_t skip = 0;
    while (skip < integer.size() && integer[skip] == 0) ++skip;
    // Must come before the padding is sized, since the subtraction there would wrap for a longer
    // number.
    if (integer.size() - skip > kCoordinateBytes) return std::nullopt;
    Bytes out(kCoordinateBytes - (integer.size() - skip), 0);
    out.insert(out.end(), integer.begin() + static_cast<std::ptrdiff_t>(skip), integer.end());
    return out;
}

// The caller's form C1 || C3 || C2 of OpenSSL's SM2 cipher, which OpenSSL
// writes as SEQUENCE { INTEGER x, INTEGER y, OCTET STRING C3, OCTET STRING C2 }.
std::optional<Bytes> callerForm(const Bytes& der) {
    // An empty input fails in the first read, so a failed encryption ends up as no value here. The
    // outer element must also end exactly where the input does.
    size_t at = 0;
    const std::optional<Element> sequence = readElement(der, at);
    if (!sequence || sequence->tag != 0x30 || at != der.size()) return std::nullopt;
    size_t in = 0;
    // The declarators are evaluated from left to right, which matches the order of the fields in
    // the sequence; swapping them would swap the fields. Reading goes on after a failed element,
    // and the test below turns down the whole set.
    const std::optional<Element> x = readElement(sequence->value, in), y = readElement(sequence->value, in);
    const std::optional<Element> c3 = readElement(sequence->value, in), c2 = readElement(sequence->value, in);
    if (!x || !y || !c3 || !c2 || in != sequence->value.size() || x->tag != 0x02 || y->tag != 0x02 ||
        c3->tag != 0x04 || c2->tag != 0x04) {
        return std::nullopt;
    }
    const std::optional<Bytes> cx = coordinate(x->value), cy = coordinate(y->value);
    if (!cx || !cy) return std::nullopt;
    return concat({*cx, *cy, c3->value, c2->value});
}

// OpenSSL's SM2 encryption under X || Y, in the caller's form.
Bytes wrapFor(const Bytes& publicKey, const Bytes& plain) {
    // Each step runs only if the one before succeeded. A failure leaves der empty or zero-filled,
    // and callerForm refuses both, so errors show up in the one expectation at the end.
    EVP_PKEY* key = opensslSm2PublicKey(publicKey);
    EVP_PKEY_CTX* ctx = key != nullptr ? EVP_PKEY_CTX_new_from_pkey(nullptr, key, nullptr) : nullptr;
    size_t len = 0;
    Bytes der;
    // The call without an output buffer gives only an upper bound, because the DER integers vary
    // in length. The second call sets the real length, and der has to be cut to it or callerForm
    // would see trailing bytes.
    if (ctx != nullptr && EVP_PKEY_encrypt_init(ctx) == 1 &&
        EVP_PKEY_encrypt(ctx, nullptr, &len, plain.data(), plain.size()) == 1) {
        der.resize(len);
        if (EVP_PKEY_encrypt(ctx, der.data(), &len, plain.data(), plain.size()) == 1) der.resize(len);
    }
    EVP_PKEY_CTX_free(ctx);
    EVP_PKEY_free(key);
    const std::optional<Bytes> cipher = callerForm(der);
    // ASSERT_TRUE cannot be used in a function that returns a value, so after a failure the caller
    // goes on with an empty cipher.
    EXPECT_TRUE(cipher) << "OpenSSL gave no SM2 cipher";
    return cipher.value_or(Bytes{});
}

Bytes randomKey() {
    Bytes key(16);
    EXPECT_EQ(RAND_bytes(key.data(), static_cast<int>(key.size())), 1);
    return key;
}

class SkfEccSessionImport : public EccContainerTest {
protected:
    // The container's exchange public key, as the library exports it.
    Bytes exportExchangeKey() {
        uint8_t eccFlag = 0;
        uint32_t bits = 0;
        Bytes key(64);
        // Goes in as the room in the buffer and comes back as the length written, to which the key
        // is then cut.
        uint64_t len = key.size();
        EXPECT_EQ(
            skf().exportPublicKey(handle(), settings(), kAppId, kContainerId, 0, &eccFlag, &bits, key.data(), &len),
            OK);
        EXPECT_EQ(eccFlag, 1);
        EXPECT_EQ(bits, kBits);
        key.resize(len);
        return key;
    }

    // Returns the library's code unjudged and leaves the handle to the caller, so the same helper
    // serves imports that must succeed and imports that must fail.
    uint32_t import(uint32_t algId, const Bytes& wrapped, uint16_t* keyHandle) {
        return skf().importSessionKey(handle(), settings(), kAppId, kContainerId, algId, kEccForm, kBits,
                                      wrapped.data(), wrapped.size(), keyHandle);
    }

    // The key of the handle encrypts data from its init on.
    Bytes encryptWith(uint16_t keyHandle, uint32_t algId, const Bytes& iv, const Bytes& data) {
        // An empty iv goes in as a null pointer with length 0, as the ECB test needs. The init has
        // to come before encrypt, since it is the call that takes the algorithm and the iv.
        EXPECT_EQ(skf().encryptInit(handle(), settings(), kAppId, kContainerId, keyHandle, algId,
                                    iv.empty() ? nullptr : iv.data(), iv.size(), 0, 0),
                  OK);
        Bytes out(data.size() + 32);
        uint64_t len = out.size();
        EXPECT_EQ(skf().encrypt(handle(), settings(), kAppId, kContainerId, keyHandle, data.data(), data.size(),
                                out.data(), &len),
                  OK);
        out.resize(len);
        return out;
    }

    // Reads the simulated card's own table, so a key left behind by a refused import is found even
    // when the library reports no handle.
    size_t sessionKeyCount() {
        return card().withState([](skfsim::CardState& s) { return s.sessionKeys.size(); });
    }
};

// The two derived classes add nothing; they exist because the parameters are tied to the suite
// name. Tests on this one run once for each of the five bindings, those on the other only over
// SafeFrame.
class SkfEccSessionImportOverBindings : public SkfEccSessionImport {};
INSTANTIATE_TEST_SUITE_P(Bindings, SkfEccSessionImportOverBindings, ::testing::ValuesIn(skftest::kFiveBindings),
                         skftest::KindName);
class SkfEccSessionImportOnSafeFrame : public SkfEccSessionImport {};
INSTANTIATE_TEST_SUITE_P(SafeFrame, SkfEccSessionImportOnSafeFrame, ::testing::Values(Kind::SafeFrame),
                         skftest::KindName);

// In the expected command the count 120 is 4 bytes of bit length, 96 of C1 and C3, 4 of C2 length
// and 16 of C2. The extended length 0x84, or 132, adds two 2-byte identifiers, the algorithm and
// the count itself.
TEST_P(SkfEccSessionImportOverBindings, WrappedKeyImportsAndEncryptsAsOpenSslSm4Ecb) {
    const Bytes exchangePublic = importExchangeKey(key(), kContainerId);
    ASSERT_EQ(exportExchangeKey(), exchangePublic);
    const Bytes sessionKey = randomKey();
    const Bytes wrapped = wrapFor(exchangePublic, sessionKey);
    // The slices at 96 below rely on this size: 64 bytes of C1, 32 of C3 and as many of C2 as the
    // key has.
    ASSERT_EQ(wrapped.size(), 64u + 32u + 16u);

    uint16_t keyHandle = 0;
    ASSERT_EQ(import(kSm4Ecb, wrapped, &keyHandle), OK);
    EXPECT_NE(keyHandle, 0);
    // The wire form: the bit length, C1, C3, the length of C2, C2.
    EXPECT_EQ(card().received().back(),
              concat({{0x80, 0xA0, 0x00, 0x00, 0x00, 0x00, 0x84, 0x00, 0x01, 0x00, 0x02},
                      be32(kSm4Ecb),
                      be32(120),
                      be32(kBits),
                      Bytes(wrapped.begin(), wrapped.begin() + 96),
                      be32(16),
                      Bytes(wrapped.begin() + 96, wrapped.end())}));

    const Bytes data = counting(64, 0x21);
    EXPECT_EQ(encryptWith(keyHandle, kSm4Ecb, {}, data), skftest::sm4(EVP_sm4_ecb(), sessionKey, {}, data, true));
}

TEST_P(SkfEccSessionImportOnSafeFrame, WrappedKeyEncryptsAsOpenSslSm4Cbc) {
    const Bytes sessionKey = randomKey();
    uint16_t keyHandle = 0;
    ASSERT_EQ(import(kSm4Cbc, wrapFor(importExchangeKey(key(), kContainerId), sessionKey), &keyHandle), OK);
    const Bytes iv = counting(16, 0x70), data = counting(96, 0x05);
    EXPECT_EQ(encryptWith(keyHandle, kSm4Cbc, iv, data), skftest::sm4(EVP_sm4_cbc(), sessionKey, iv, data, true));
}

TEST_P(SkfEccSessionImportOnSafeFrame, CiphersThatDoNotUnwrapMakeNoKey) {
    const Bytes exchangePublic = importExchangeKey(key(), kContainerId);
    const Bytes good = wrapFor(exchangePublic, randomKey());
    // Works on a copy, so good stays intact for the import at the end. The offsets used fall into
    // X (0 to 31), Y (32 to 63), C3 (64 to 95) and C2 (from 96).
    auto flipped = [&good](size_t at) {
        Bytes b = good;
        b[at] ^= 0x01;
        return b;
    };
    struct Case {
        const char* what;
        Bytes wrapped;
    };
    // The last three ciphers are well formed. One was made for another public key, and the other
    // two carry keys that are not 16 bytes long, so a correct unwrap alone must not be enough to
    // store a key.
    const Case cases[] = {
        {"a flipped byte of X", flipped(5)},
        {"a flipped byte of Y", flipped(40)},
        {"a flipped byte of the hash", flipped(70)},
        {"a flipped byte of the cipher text", flipped(100)},
        {"a cipher text one byte short", Bytes(good.begin(), good.end() - 1)},
        {"a cipher text one byte long", concat({good, {0x00}})},
        {"no cipher text", Bytes(good.begin(), good.begin() + 96)},
        {"a key wrapped for another holder", wrapFor(hostKey().publicKey, randomKey())},
        {"a 15-byte key", wrapFor(exchangePublic, counting(15))},
        {"a 32-byte key", wrapFor(exchangePublic, counting(32))},
    };
    // Taken once before the loop, since no case may add a key; one that did would also fail the
    // cases after it.
    const size_t keysBefore = sessionKeyCount();
    for (const Case& c : cases) {
        uint16_t keyHandle = kUntouched;
        EXPECT_EQ(import(kSm4Ecb, c.wrapped, &keyHandle), IN_DATA_INVALID) << c.what;
        EXPECT_EQ(keyHandle, kUntouched) << c.what;
        EXPECT_EQ(sessionKeyCount(), keysBefore) << c.what;
    }
    // The untouched cipher still imports.
    uint16_t keyHandle = kUntouched;
    // Shows that the refusals came from the changed ciphers, and that they left the exchange key
    // usable.
    EXPECT_EQ(import(kSm4Ecb, good, &keyHandle), OK);
    EXPECT_EQ(sessionKeyCount(), keysBefore + 1);
}

// Wire forms the library never builds, sent as raw commands: the card
// judges the field after the count itself.
TEST_P(SkfEccSessionImportOnSafeFrame, MalformedWireFormsAreWrongData) {
    const Bytes good = wrapFor(importExchangeKey(key(), kContainerId), randomKey());
    const Bytes c1c3(good.begin(), good.begin() + 96), c2(good.begin() + 96, good.end());
    // Builds the whole command around a field, with a count that matches the field's real size. A
    // case can therefore be wrong inside the field while the outer lengths still agree.
    auto command = [](const Bytes& field) {
        const Bytes data = concat({{0x00, 0x01, 0x00, 0x02}, be32(kSm4Ecb), be32(static_cast<uint32_t>(field.size())),
                                   field});
        return concat({{0x80, 0xA0, 0x00, 0x00, 0x00, static_cast<uint8_t>(data.size() >> 8),
                        static_cast<uint8_t>(data.size())},
                       data});
    };
    struct Case {
        const char* what;
        Bytes apdu;
        Bytes status;
    };
    const Case cases[] = {
        {"the sound form", command(concat({be32(kBits), c1c3, be32(16), c2})), {0x90, 0x00}},
        {"a bit length of 512", command(concat({be32(512), c1c3, be32(16), c2})), {0x6A, 0x80}},
        {"a C2 length past the field", command(concat({be32(kBits), c1c3, be32(17), c2})), {0x6A, 0x80}},
        {"a C2 length short of the field", command(concat({be32(kBits), c1c3, be32(15), c2})), {0x6A, 0x80}},
        {"no C2 length", command(concat({be32(kBits), c1c3})), {0x6A, 0x80}},
        {"a count past the data", [&] {
             Bytes apdu = command(concat({be32(kBits), c1c3, be32(16), c2}));
             // The count follows 7 header bytes, 4 of identifiers and 4 of algorithm, so it fills
             // bytes 15 to 18. Here it becomes 121 over 120 bytes of field, which the card answers
             // with 67 00 instead of 6A 80.
             apdu[18] += 1;  // the low byte of the count
             return apdu;
         }(), {0x67, 0x00}},
    };
    for (const Case& c : cases) {
        // Taken anew for each case, because the sound form adds a key that the later cases must
        // not count as theirs.
        const size_t keysBefore = sessionKeyCount();
        // The fixture turns the command into what sendCommand takes and turns the reply back into
        // a card answer. The call returns OK even when the card refuses, so the verdict is read
        // from the last two bytes of that answer.
        const Bytes request = key().rawRequest(c.apdu);
        Bytes reply(64);
        uint64_t replyLen = reply.size();
        ASSERT_EQ(skf().sendCommand(handle(), settings(), request.data(), request.size(), reply.data(), &replyLen), OK)
            << c.what;
        reply.resize(replyLen);
        const std::optional<Bytes> answer = key().rawAnswer(reply);
        ASSERT_TRUE(answer) << c.what;
        ASSERT_GE(answer->size(), 2u) << c.what;
        EXPECT_EQ(Bytes(answer->end() - 2, answer->end()), c.status) << c.what;
        EXPECT_EQ(sessionKeyCount(), keysBefore + (c.status == Bytes{0x90, 0x00} ? 1 : 0)) << c.what;
    }
}

// Each refusal must leave the handle untouched; the same cipher is then accepted, which shows that
// only the container or the algorithm was at fault.
TEST_P(SkfEccSessionImportOnSafeFrame, TheContainerMustHoldAnExchangeKeyAndTheAlgorithmBeKnown) {
    const Bytes wrapped = wrapFor(hostKey().publicKey, randomKey());
    uint16_t keyHandle = kUntouched;
    // Neither an ECC nor an RSA exchange pair yet.
    EXPECT_EQ(import(kSm4Ecb, wrapped, &keyHandle), DEV_DATA_NOT_FOUND);
    EXPECT_EQ(keyHandle, kUntouched);

    const Bytes sessionKey = randomKey();
    const Bytes ours = wrapFor(importExchangeKey(key(), kContainerId), sessionKey);
    // 0x800 is refused although the container now holds the right exchange key and the cipher is
    // sound.
    EXPECT_EQ(import(0x800, ours, &keyHandle), NOT_SUPPORTED);
    EXPECT_EQ(keyHandle, kUntouched);
    // Another container of the application has no key of this one's.
    EXPECT_EQ(skf().importSessionKey(handle(), settings(), kAppId, 9, kSm4Ecb, kEccForm, kBits, ours.data(),
                                     ours.size(), &keyHandle),
              DEV_DATA_NOT_FOUND);
    EXPECT_EQ(keyHandle, kUntouched);
    ASSERT_EQ(import(kSm4Ecb, ours, &keyHandle), OK);
    card().withState([&](skfsim::CardState& s) {
        // The returned handle is the key of the card's table, and at() throws if no entry has it.
        // Comparing the stored bytes checks the unwrapped key directly, without going through an
        // encryption.
        const skfsim::SkfSessionKey& stored = s.sessionKeys.at(keyHandle);
        EXPECT_EQ(stored.key, sessionKey);
        EXPECT_EQ(stored.algId, kSm4Ecb);
        EXPECT_EQ(stored.containerId, kContainerId);
    });
}

}  // namespace
