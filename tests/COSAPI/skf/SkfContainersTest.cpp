// Containers and certificates on the simulated SKF key through the
// connected device's SKF family: the container's whole life, the command
// bytes, names at the length limits, replies of a wrong size, certificates
// made with OpenSSL stored, read back and parsed again, and the user PIN
// the key asks for.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <memory>
#include <string>
#include <vector>

#include "COSAPI/skf/SkfAppKit.h"

namespace {

using skfapps::Bytes;
using skfapps::Cat;
using skfapps::Hex;
using skfapps::Name;
using skfapps::Text;
using skftest::Kind;
using skftest::SkfKey;

// The flag travels in different places: an export carries it in P1, an import as a data byte after
// the application and container ids. CommandBytes pins both positions.
constexpr uint8_t kSignCert = 1;
constexpr uint8_t kExchangeCert = 0;

// A self-signed certificate in DER, with its own key and common name.
Bytes MakeCertificate(const std::string& commonName) {
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> pkey(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"),
                                                             EVP_PKEY_free);
    std::unique_ptr<X509, decltype(&X509_free)> cert(X509_new(), X509_free);
    // An empty result stands for failure, which the DER of a real certificate can't be mistaken
    // for.
    if (!pkey || !cert) return {};
    // X.509 counts versions from zero, so 2 means version 3.
    X509_set_version(cert.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), 7081);
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), 0);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), 3600);
    X509_set_pubkey(cert.get(), pkey.get());
    // The name still belongs to the certificate: entries added through this pointer change the
    // subject in place, and it must not be freed here.
    X509_NAME* name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(commonName.c_str()),
                               -1, -1, 0);
    X509_set_issuer_name(cert.get(), name);
    // Signing comes last because the signature covers every field set above; a later change would
    // make it invalid. X509_sign returns the signature size, so 0 is the failure.
    if (X509_sign(cert.get(), pkey.get(), EVP_sha256()) == 0) return {};
    // With a null output OpenSSL only tells the length. The second call writes the bytes and moves
    // its pointer past them, hence the separate p.
    const int n = i2d_X509(cert.get(), nullptr);
    if (n <= 0) return {};
    Bytes der(static_cast<size_t>(n));
    unsigned char* p = der.data();
    i2d_X509(cert.get(), &p);
    return der;
}

// Returns an empty string when the bytes don't parse or when something follows the certificate, so
// a comparison with a real name also checks that the DER is whole.
std::string CommonNameOf(const Bytes& der) {
    const unsigned char* p = der.data();
    std::unique_ptr<X509, decltype(&X509_free)> cert(d2i_X509(nullptr, &p, static_cast<long>(der.size())), X509_free);
    // d2i_X509 leaves p just after the bytes it consumed; any other place than the end means
    // trailing bytes.
    if (!cert || p != der.data() + der.size()) return {};
    char cn[128] = {};
    X509_NAME_get_text_by_NID(X509_get_subject_name(cert.get()), NID_commonName, cn, sizeof cn);
    return cn;
}

// Every test starts with a connected key, one application and the user PIN counted as verified,
// since the card refuses to create, delete or fill a container otherwise.
class Containers : public ::testing::TestWithParam<Kind> {
protected:
    void SetUp() override {
        // A fatal failure in SetUp makes GoogleTest skip the test body, so no test runs against a
        // key that did not connect.
        ASSERT_EQ(key.connectResult(), OK);
        app = skfapps::OpenNewApp(key, "APP1");
        skfapps::SetUserVerified(card(), app, true);
    }
    SKFAPI& skf() { return key.skf(); }
    skfsim::SkfCard& card() { return key.card(); }
    uint32_t Create(const std::string& name, uint16_t* id) {
        return skf().createContainer(key.handle(), key.settings(), app, Name(name), name.size(), id);
    }
    // Asks for the length with a null buffer, then fetches into a buffer of exactly that size. The
    // length query needs the card's answer as well, so one List() costs more than a single
    // command.
    Bytes List() {
        uint64_t length = 0;
        EXPECT_EQ(skf().enumContainer(key.handle(), key.settings(), app, nullptr, &length), OK);
        Bytes names(length);
        EXPECT_EQ(skf().enumContainer(key.handle(), key.settings(), app, names.data(), &length), OK);
        return names;
    }
    Bytes Export(uint16_t container, uint8_t flag) {
        uint64_t length = 0;
        EXPECT_EQ(skf().exportCertificate(key.handle(), key.settings(), app, container, flag, nullptr, &length), OK);
        Bytes cert(length);
        EXPECT_EQ(skf().exportCertificate(key.handle(), key.settings(), app, container, flag, cert.data(), &length),
                  OK);
        // The second call reports the length again; cutting to it makes a difference between the
        // two answers show up in the caller's comparison.
        cert.resize(length);
        return cert;
    }

    SkfKey key{GetParam()};
    uint16_t app = 0;
};

// A suite of its own, so the tests written on it run over one binding while those on Containers
// run over two.
class ContainersOneBinding : public Containers {};

TEST_P(Containers, AreCreatedOpenedListedDescribedClosedAndDeleted) {
    uint16_t first = 0;
    uint16_t second = 0;
    ASSERT_EQ(Create("c1", &first), OK);
    ASSERT_EQ(Create("container-2", &second), OK);
    EXPECT_NE(first, second);
    // Each name ends with a zero byte and one more zero closes the list: 2 + 1 + 11 + 1 + 1 = 16
    // bytes here.
    EXPECT_EQ(List(), Cat(Text("c1"), Cat(Hex("00"), Cat(Text("container-2"), Hex("00 00")))));

    _COSAPI_SKF_ContainerInfo info{};
    ASSERT_EQ(skf().getContainerInfo(key.handle(), key.settings(), app, Name("c1"), 2, &info), OK);
    EXPECT_EQ(info.byte9, 0);  // no signing certificate yet

    ASSERT_EQ(skf().closeContainer(key.handle(), key.settings(), app, first), OK);
    // Closing returns only a status, so the effect is read from the card's own state. The
    // container is still there, merely no longer open.
    EXPECT_FALSE(
        card().withState([&](skfsim::CardState& s) { return s.applications.at(app).containers.at(first).open; }));
    uint16_t reopened = 0;
    ASSERT_EQ(skf().openContainer(key.handle(), key.settings(), app, Name("c1"), 2, &reopened), OK);
    // The id belongs to the container and not to one opening of it, so reopening by name gives the
    // same number.
    EXPECT_EQ(reopened, first);

    // c1 is open again at this point: deletion goes by name and does not need the container closed
    // first.
    ASSERT_EQ(skf().deleteContainer(key.handle(), key.settings(), app, Name("c1"), 2), OK);
    ASSERT_EQ(skf().deleteContainer(key.handle(), key.settings(), app, Name("container-2"), 11), OK);
    // An empty list is still one byte long, the closing zero.
    EXPECT_EQ(List(), Hex("00"));
    EXPECT_EQ(skf().openContainer(key.handle(), key.settings(), app, Name("c1"), 2, &reopened), FILE_NOT_FOUND);
}

// Certificates made with OpenSSL go in as signing and exchange
// certificates and come back whole, parsed again by OpenSSL.
TEST_P(Containers, CertificatesImportedExportedAndParsedBack) {
    uint16_t id = 0;
    ASSERT_EQ(Create("c1", &id), OK);
    // Different names and keys make the two certificates differ, so a swap of the two places would
    // fail the comparisons below.
    const Bytes sign = MakeCertificate("m7081 signing");
    const Bytes exchange = MakeCertificate("m7081 exchange");
    ASSERT_FALSE(sign.empty());
    ASSERT_EQ(skf().importCertificate(key.handle(), key.settings(), app, id, kSignCert, sign.data(), sign.size()), OK);
    ASSERT_EQ(skf().importCertificate(key.handle(), key.settings(), app, id, kExchangeCert, exchange.data(),
                                      exchange.size()),
              OK);

    // Both exports come after both imports; a second import that overwrote the first would be seen
    // here.
    const Bytes signBack = Export(id, kSignCert);
    const Bytes exchangeBack = Export(id, kExchangeCert);
    EXPECT_EQ(signBack, sign);
    EXPECT_EQ(exchangeBack, exchange);
    EXPECT_EQ(CommonNameOf(signBack), "m7081 signing");
    EXPECT_EQ(CommonNameOf(exchangeBack), "m7081 exchange");

    _COSAPI_SKF_ContainerInfo info{};
    ASSERT_EQ(skf().getContainerInfo(key.handle(), key.settings(), app, Name("c1"), 2, &info), OK);
    EXPECT_EQ(info.byte9, 1);
    EXPECT_EQ(info.byte10, 1);
}

INSTANTIATE_TEST_SUITE_P(Bindings, Containers, ::testing::Values(Kind::UKey, Kind::Hid), skftest::KindName);
INSTANTIATE_TEST_SUITE_P(Binding, ContainersOneBinding, ::testing::Values(Kind::UKey), skftest::KindName);

TEST_P(ContainersOneBinding, CommandBytes) {
    uint16_t id = 0;
    ASSERT_EQ(Create("c1", &id), OK);
    // CLA, INS, P1 and P2, the extended Lc 00 00 04, the application id 00 01, the name 63 31
    // without a terminator, then Le 00 02 for the two-byte container id.
    EXPECT_EQ(card().received().back(), Hex("80 40 00 00 00 00 04 00 01 63 31 00 02"));
    List();
    EXPECT_EQ(card().received().back(), Hex("80 46 00 00 00 00 02 00 01"));
    uint64_t length = 0;
    // Container 2 does not exist. FILE_NOT_FOUND is the card's answer, as the null-buffer query
    // sends the command too.
    EXPECT_EQ(skf().exportCertificate(key.handle(), key.settings(), app, 0x0002, 1, nullptr, &length),
              FILE_NOT_FOUND);
    EXPECT_EQ(card().received().back(), Hex("80 4E 01 00 00 00 04 00 01 00 02 00 00"));
    // Ids with two different bytes show that each goes out high byte first.
    EXPECT_EQ(skf().closeContainer(key.handle(), key.settings(), 0xABCD, 0x0102), DEV_STATE_INVALID);
    EXPECT_EQ(card().received().back(), Hex("80 44 00 00 00 00 04 AB CD 01 02"));

    const Bytes cert(1000, 0x30);
    ASSERT_EQ(skf().importCertificate(key.handle(), key.settings(), app, id, 1, cert.data(), cert.size()), OK);
    const Bytes import = card().received().back();
    // Lc 03 F1 is 1009: two ids of two bytes, the flag, a four-byte length and 1000 certificate
    // bytes. The length itself follows the flag as 00 00 03 E8.
    EXPECT_EQ(Bytes(import.begin(), import.begin() + 16), Hex("80 4C 00 00 00 03 F1 00 01 00 01 01 00 00 03 E8"));
    // The host passes an unknown flag on; the refusal comes from the card. Byte 11 is the flag,
    // after seven header bytes and the two ids.
    EXPECT_EQ(skf().importCertificate(key.handle(), key.settings(), app, id, 7, cert.data(), cert.size()),
              IN_DATA_INVALID);
    EXPECT_EQ(card().received().back()[11], 0x07);
}

TEST_P(ContainersOneBinding, NamesOfOneToSixtyFourBytes) {
    const Bytes name64(64, 'n');
    uint16_t id = 0;
    EXPECT_EQ(skf().createContainer(key.handle(), key.settings(), app, name64.data(), 64, &id), OK);
    _COSAPI_SKF_ContainerInfo info{};
    EXPECT_EQ(skf().getContainerInfo(key.handle(), key.settings(), app, name64.data(), 64, &info), OK);
    EXPECT_EQ(skf().openContainer(key.handle(), key.settings(), app, name64.data(), 64, &id), OK);
    EXPECT_EQ(skf().deleteContainer(key.handle(), key.settings(), app, name64.data(), 64), OK);

    const Bytes name65(65, 'n');
    // Dropping the commands of the accepted calls lets the last check of this test prove that no
    // refused call reached the card.
    card().clearReceived();
    for (uint64_t length : {uint64_t{0}, uint64_t{65}}) {
        EXPECT_EQ(skf().createContainer(key.handle(), key.settings(), app, name65.data(), length, &id), ARGUMENTBAD);
        EXPECT_EQ(skf().openContainer(key.handle(), key.settings(), app, name65.data(), length, &id), ARGUMENTBAD);
        EXPECT_EQ(skf().deleteContainer(key.handle(), key.settings(), app, name65.data(), length), ARGUMENTBAD);
        EXPECT_EQ(skf().getContainerInfo(key.handle(), key.settings(), app, name65.data(), length, &info),
                  ARGUMENTBAD);
    }
    EXPECT_EQ(skf().createContainer(key.handle(), key.settings(), app, name64.data(), 2, nullptr), ARGUMENTBAD);
    EXPECT_EQ(skf().enumContainer(key.handle(), key.settings(), app, nullptr, nullptr), ARGUMENTBAD);
    EXPECT_EQ(skf().importCertificate(key.handle(), key.settings(), app, 1, 1, name64.data(), 0), ARGUMENTBAD);
    EXPECT_EQ(skf().exportCertificate(key.handle(), key.settings(), app, 1, 1, nullptr, nullptr), ARGUMENTBAD);
    // 65527 bytes and the nine bytes before them make 65536, one more than the two length bytes of
    // an extended Lc can express.
    const Bytes tooLong(65527, 0x30);
    EXPECT_EQ(skf().importCertificate(key.handle(), key.settings(), app, 1, 1, tooLong.data(), tooLong.size()),
              DATA_LEN_ERROR);
    EXPECT_TRUE(card().received().empty());
}

TEST_P(ContainersOneBinding, RepliesOfAWrongSize) {
    // A value the card does not hand out here, so a write on the refused reply would be noticed.
    uint16_t id = 0x5555;
    card().answerNext(skfsim::Answer::ok(Hex("07")));
    EXPECT_EQ(Create("c1", &id), RECEIVE_DATA_INVALID);
    EXPECT_EQ(id, 0x5555);
    card().answerNext(skfsim::Answer::ok(Hex("00 07")));
    EXPECT_EQ(Create("c1", &id), OK);
    EXPECT_EQ(id, 7);

    // Even an empty list has its closing zero, so a reply without data is malformed.
    card().answerNext(skfsim::Answer::ok());
    uint64_t length = 0;
    EXPECT_EQ(skf().enumContainer(key.handle(), key.settings(), app, nullptr, &length), RECEIVE_DATA_INVALID);

    _COSAPI_SKF_ContainerInfo info{};
    // The record takes 1 + 4 + 4 + 1 + 1 = 11 bytes; with ten, nothing is stored and word1 keeps
    // its zero.
    card().answerNext(skfsim::Answer::ok(Bytes(10, 0x01)));
    EXPECT_EQ(skf().getContainerInfo(key.handle(), key.settings(), app, Name("c1"), 2, &info), RECEIVE_DATA_INVALID);
    EXPECT_EQ(info.word1, 0u);
    // Words are read high byte first: 01, then 00 00 01 00 = 256, then 00 00 00 02 = 2, then the
    // two single bytes.
    card().answerNext(skfsim::Answer::ok(Hex("01 00 00 01 00 00 00 00 02 01 01")));
    ASSERT_EQ(skf().getContainerInfo(key.handle(), key.settings(), app, Name("c1"), 2, &info), OK);
    EXPECT_EQ(info.byte0, 1);
    EXPECT_EQ(info.word1, 256u);
    EXPECT_EQ(info.word5, 2u);
    EXPECT_EQ(info.byte9, 1);
    EXPECT_EQ(info.byte10, 1);

    Bytes out(3, 0xEE);
    length = 2;
    card().answerNext(skfsim::Answer::ok(Hex("00 00 00 03 AA BB CC")));
    EXPECT_EQ(skf().exportCertificate(key.handle(), key.settings(), app, 7, 1, out.data(), &length), BUFFER_TOO_SMALL);
    // The length stays as the caller gave it; this call does not report the size needed, unlike
    // encryptCmd and doCmdMAC.
    EXPECT_EQ(length, 2u);
    length = 3;
    card().answerNext(skfsim::Answer::ok(Hex("00 00 00 03 AA BB CC")));
    EXPECT_EQ(skf().exportCertificate(key.handle(), key.settings(), app, 7, 1, out.data(), &length), OK);
    EXPECT_EQ(out, Hex("AA BB CC"));
    EXPECT_EQ(length, 3u);
    // The first reply announces 256 bytes but carries ten, the second is shorter than the length
    // field itself. The buffer of 300 rules out BUFFER_TOO_SMALL as the cause.
    for (const Bytes& reply : {Cat(Hex("00 00 01 00"), Bytes(10, 0x01)), Hex("00 00 00")}) {
        card().answerNext(skfsim::Answer::ok(reply));
        length = 300;
        Bytes big(300);
        EXPECT_EQ(skf().exportCertificate(key.handle(), key.settings(), app, 7, 1, big.data(), &length),
                  RECEIVE_DATA_INVALID);
    }
}

// The key asks for the user PIN to create, delete or fill a container.
TEST_P(ContainersOneBinding, AccessRefusedWithoutTheUserPin) {
    uint16_t id = 0;
    // Made while the PIN still counts as verified, so that there is a container to delete and to
    // fill.
    ASSERT_EQ(Create("c1", &id), OK);
    skfapps::SetUserVerified(card(), app, false);
    uint16_t other = 0;
    EXPECT_EQ(Create("c2", &other), DEV_NEED_PIN);
    EXPECT_EQ(skf().deleteContainer(key.handle(), key.settings(), app, Name("c1"), 2), DEV_NEED_PIN);
    const Bytes cert = MakeCertificate("refused");
    EXPECT_EQ(skf().importCertificate(key.handle(), key.settings(), app, id, kSignCert, cert.data(), cert.size()),
              DEV_NEED_PIN);
    // Listing needs no PIN, and it shows that the refused calls neither removed c1 nor added c2.
    EXPECT_EQ(List(), Cat(Text("c1"), Hex("00 00")));
}

}  // namespace
