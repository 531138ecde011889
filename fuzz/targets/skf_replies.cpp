// A hostile SKF key: the SKF family and the keys' device management run
// their real APDUs through the real exchanges of two bindings (the
// vendor-class key's "TRVX" frames and the HID key's report trains of
// filter byte D0), and every reply comes from the input. The first byte
// picks the binding, the second the operation, the third the room of the
// caller's output (times 40); the rest are the replies' bodies (data, then
// SW1 SW2), tagged as the scripted device's packets, which the target frames
// as the binding's device sends them.
//
// Beyond "no crash": what is copied out never exceeds the room given, a
// refused call leaves the caller's output and its length as they were, and
// every code is a library code.
//
// Each area of the family adds its operations in its own block below and
// names them in the table.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "APIs/BaseAPIEx/BaseAPIEx_HIDKey.h"
#include "APIs/BaseAPIEx/BaseAPIEx_WBFKey.h"
#include "APIs/DevAPI/keys/DevAPI_SKFKey.h"
#include "APIs/DevAPI/keys/DevAPI_SKFUKey.h"
#include "APIs/SKFAPI/SKFAPI_DeviceRecords.h"
#include "APIs/SKFAPI/SKFAPI_AppRecords.h"
#include "APIs/SKFAPI/SKFAPI_SKFKey.h"
#include "APIs/SKFAPI/SKFAPI_SKFUKey.h"
#include "APIs/SKFAPI/SkfRsaKeyBlob.h"
#include "COSAPI_Types.h"
#include "FuzzCheck.h"
#include "FuzzReader.h"
#include "ReplyKinds.h"
#include "ScriptedDevice.h"
#include "WireFrames.h"

namespace {

constexpr size_t kMaxReplies = 16;
constexpr uint8_t kUntouched = 0xA5;
constexpr size_t kHidReportBytes = 64;
constexpr int kHidChannel = 0xD0;

struct Key {
    SKFAPI& skf;
    DevAPI& dev;
    void* handle;
    const _cosDeviceContext* settings;
    uint64_t room;
    FuzzReader& input;
};

using Operation = uint32_t (*)(Key&);

// An output of the key's room, one byte past it to see writes beyond; the
// checks of the buffer rules once the call has run.
class Output {
public:
    explicit Output(uint64_t room) : m_bytes(room + 1, kUntouched), m_room(room), m_length(room) {}
    uint8_t* data() { return m_bytes.data(); }
    uint64_t* length() { return &m_length; }
    void check(uint32_t rc) const {
        FUZZ_CHECK(m_bytes[m_room] == kUntouched);
        if (rc == OK) {
            FUZZ_CHECK(m_length <= m_room);
        } else {
            FUZZ_CHECK(m_length == m_room);
            FUZZ_CHECK(std::all_of(m_bytes.begin(), m_bytes.end(), [](uint8_t b) { return b == kUntouched; }));
        }
    }

private:
    std::vector<uint8_t> m_bytes;
    uint64_t m_room;
    uint64_t m_length;
};

// ---- (transport block) ----

const std::vector<uint8_t> kAnyApdu{0x80, 0x04, 0x00, 0x00, 0x00, 0x00, 0x00};

uint32_t rawCommand(Key& key) {
    Output out(key.room);
    const uint32_t rc =
        key.skf.sendCommand(key.handle, key.settings, kAnyApdu.data(), kAnyApdu.size(), out.data(), out.length());
    out.check(rc);
    return rc;
}

uint32_t rawLengthOnly(Key& key) {
    uint64_t length = 0;
    const uint32_t rc = key.skf.sendCommand(key.handle, key.settings, kAnyApdu.data(), kAnyApdu.size(), nullptr,
                                            &length);
    if (rc != OK) FUZZ_CHECK(length == 0);
    return rc;
}

uint32_t devRawCommand(Key& key) {
    std::vector<uint8_t> out(key.room + 1, kUntouched);
    size_t length = key.room;
    const uint32_t rc = key.dev.sendCommand(key.handle, key.settings, kAnyApdu.data(), kAnyApdu.size(), out.data(),
                                            &length);
    FUZZ_CHECK(out[key.room] == kUntouched);
    FUZZ_CHECK(rc == OK ? length <= key.room : length == key.room);
    return rc;
}

// The device-information record: a refused call writes nothing.
uint32_t deviceInfo(Key& key) {
    const uint32_t mask = SKFKeyDeviceInfo::kSupportedMask & (key.room * 0x10001u);
    _COSAPI_DevInfo info;
    std::memset(&info, kUntouched, sizeof info);
    const uint32_t rc = key.dev.getDeviceInfo(key.handle, key.settings, mask, &info);
    if (rc != OK) {
        const auto* bytes = reinterpret_cast<const uint8_t*>(&info);
        FUZZ_CHECK(std::all_of(bytes, bytes + sizeof info, [](uint8_t b) { return b == kUntouched; }));
    } else if ((mask & 0x100000) != 0) {
        FUZZ_CHECK(info.enrollAcceptCount <= info.enrollPressCount);
    }
    return rc;
}

// ---- (device block) ----

// Fills a record with kUntouched; after a refused call it must still be so.
template <class Record>
struct Guarded {
    Record record;
    Guarded() { std::memset(&record, kUntouched, sizeof record); }
    bool untouched() const {
        const auto* bytes = reinterpret_cast<const uint8_t*>(&record);
        return std::all_of(bytes, bytes + sizeof record, [](uint8_t b) { return b == kUntouched; });
    }
};

uint32_t skfDevInfo(Key& key) {
    Guarded<_COSAPI_SKF_DevInfo> info;
    const uint32_t rc = key.skf.getDevInfo(key.handle, key.settings, &info.record);
    if (rc != OK) FUZZ_CHECK(info.untouched());
    return rc;
}

// count bytes asked for, one guard byte after them.
uint32_t skfRandom(Key& key) {
    std::vector<uint8_t> out(key.room + 1, kUntouched);
    const uint32_t rc = key.skf.genRandom(key.handle, key.settings, out.data(), key.room);
    FUZZ_CHECK(out[key.room] == kUntouched);
    if (rc != OK) FUZZ_CHECK(std::all_of(out.begin(), out.end(), [](uint8_t b) { return b == kUntouched; }));
    return rc;
}

const std::vector<uint8_t> kKey16(16, 0x11);

// The card challenge, then the command MAC: four bytes and nothing beyond.
uint32_t skfCommandMac(Key& key) {
    const std::vector<uint8_t> apdu{0x84, 0x16, 0x00, 0x01, 0x00, 0x00, 0x02, 0x01, 0x02};
    uint8_t mac[5];
    std::memset(mac, kUntouched, sizeof mac);
    uint64_t macLen = 4;
    const uint32_t rc = key.skf.doCmdMAC(key.handle, key.settings, 0x401, kKey16.data(), kKey16.size(), apdu.data(),
                                         apdu.size(), mac, &macLen);
    FUZZ_CHECK(mac[4] == kUntouched);
    FUZZ_CHECK(macLen == 4);
    return rc;
}

// A challenge, then the protected command's status.
uint32_t skfChangeDevAuthKey(Key& key) {
    const std::vector<uint8_t> newKey(16, 0x22);
    return key.skf.changeDevAuthKey(key.handle, key.settings, 0x401, kKey16.data(), kKey16.size(), newKey.data(),
                                    newKey.size());
}

uint32_t skfSetLabel(Key& key) {
    const uint8_t label[] = {'k', 'e', 'y'};
    return key.skf.setLabel(key.handle, key.settings, label, sizeof label);
}

// ---- (pins block) ----

const std::vector<uint8_t> kPin{'1', '2', '3', '4', '5', '6'};

uint32_t skfPinInfo(Key& key) {
    Guarded<_COSAPI_SKF_PinInfo> info;
    const uint32_t rc = key.skf.getPinInfo(key.handle, key.settings, 1, 0x0102, &info.record);
    if (rc != OK) FUZZ_CHECK(info.untouched());
    return rc;
}

// A challenge, then the verification's status.
uint32_t skfVerifyPin(Key& key) {
    return key.skf.verifyPin(key.handle, key.settings, 1, 0x0102, kPin.data(), kPin.size());
}

uint32_t skfChangePin(Key& key) {
    return key.skf.changePin(key.handle, key.settings, 1, 0x0102, kPin.data(), kPin.size(), kPin.data(),
                             kPin.size());
}

// ---- (apps block) ----

const uint8_t kName[] = {'A', 'P', 'P', '1'};

// A list under the output rules, into the key's room.
template <class Call>
uint32_t listInto(Key& key, Call call) {
    Output out(key.room);
    const uint32_t rc = call(out.data(), out.length());
    out.check(rc);
    return rc;
}

// A fixed record, marked in place (a copy need not keep its padding): a
// refused reply leaves every byte as it was.
template <class Record, class Call>
uint32_t fillRecord(Call call) {
    Record record;
    std::memset(&record, kUntouched, sizeof record);
    const uint32_t rc = call(&record);
    if (rc != OK) {
        const auto* bytes = reinterpret_cast<const uint8_t*>(&record);
        FUZZ_CHECK(std::all_of(bytes, bytes + sizeof record, [](uint8_t b) { return b == kUntouched; }));
    }
    return rc;
}

uint32_t appList(Key& key) {
    return listInto(key, [&](uint8_t* out, uint64_t* length) {
        return key.skf.enumApplication(key.handle, key.settings, out, length);
    });
}

uint32_t appOpen(Key& key) {
    return fillRecord<_COSAPI_SKF_AppOpenInfo>([&](_COSAPI_SKF_AppOpenInfo* info) {
        return key.skf.openApplication(key.handle, key.settings, kName, sizeof kName, info);
    });
}

// ---- (files block) ----

uint32_t fileList(Key& key) {
    return listInto(key, [&](uint8_t* out, uint64_t* length) {
        return key.skf.enumFiles(key.handle, key.settings, 1, out, length);
    });
}

uint32_t fileInfo(Key& key) {
    return fillRecord<_COSAPI_SKF_FileInfo>([&](_COSAPI_SKF_FileInfo* info) {
        return key.skf.getFileInfo(key.handle, key.settings, 1, kName, sizeof kName, info);
    });
}

// A read of the room's size in pieces: nothing lands past it, whatever the
// pieces' lengths, and the length word stays as given.
uint32_t fileRead(Key& key) {
    std::vector<uint8_t> out(key.room + 1, kUntouched);
    uint64_t length = key.room;
    const uint32_t rc =
        key.skf.readFile(key.handle, key.settings, 1, 0x0100, key.room, kName, sizeof kName, out.data(), &length);
    FUZZ_CHECK(out[key.room] == kUntouched);
    FUZZ_CHECK(length == key.room);
    return rc;
}

// ---- (containers block) ----

uint32_t containerCreate(Key& key) {
    uint16_t id = 0xA5A5;
    const uint32_t rc = key.skf.createContainer(key.handle, key.settings, 1, kName, sizeof kName, &id);
    if (rc != OK) FUZZ_CHECK(id == 0xA5A5);
    return rc;
}

uint32_t containerList(Key& key) {
    return listInto(key, [&](uint8_t* out, uint64_t* length) {
        return key.skf.enumContainer(key.handle, key.settings, 1, out, length);
    });
}

uint32_t containerInfo(Key& key) {
    return fillRecord<_COSAPI_SKF_ContainerInfo>([&](_COSAPI_SKF_ContainerInfo* info) {
        return key.skf.getContainerInfo(key.handle, key.settings, 1, kName, sizeof kName, info);
    });
}

uint32_t certificateExport(Key& key) {
    return listInto(key, [&](uint8_t* out, uint64_t* length) {
        return key.skf.exportCertificate(key.handle, key.settings, 1, 2, 1, out, length);
    });
}

// ---- (crypto block) ----

// ECC: the key's public keys, signatures, ciphers and agreement replies, each
// read at lengths the reply declares. An ECC point of 64 bytes as the key
// argument, 32 bytes as the private key and the digest.
const std::vector<uint8_t> kPoint(64, 0x11);
const std::vector<uint8_t> kScalar(32, 0x22);

uint32_t eccGenKeyPair(Key& key) {
    Output out(key.room);
    const uint32_t rc = key.skf.genECCKeyPair(key.handle, key.settings, 1, 2, 256, out.data(), out.length());
    out.check(rc);
    return rc;
}

uint32_t eccSign(Key& key) {
    Output out(key.room);
    uint32_t bits = 0;
    const uint32_t rc = key.skf.eccSignData(key.handle, key.settings, 1, 2, 1, kScalar.data(), 16, kScalar.data(),
                                            kScalar.size(), &bits, out.data(), out.length());
    out.check(rc);
    return rc;
}

uint32_t eccExportPublicKey(Key& key) {
    Output out(key.room);
    uint8_t eccFlag = kUntouched;
    uint32_t bits = 0;
    const uint32_t rc =
        key.skf.exportPublicKey(key.handle, key.settings, 1, 2, 1, &eccFlag, &bits, out.data(), out.length());
    out.check(rc);
    if (rc == OK) FUZZ_CHECK(eccFlag <= 1);
    return rc;
}

uint32_t eccExportSessionKey(Key& key) {
    Output out(key.room);
    uint32_t bits = 0;
    uint16_t keyHandle = 0;
    const uint32_t rc = key.skf.eccExportSessionKey(key.handle, key.settings, 1, 2, 256, kPoint.data(), kPoint.size(),
                                                    0x401, &bits, out.data(), out.length(), &keyHandle);
    out.check(rc);
    return rc;
}

uint32_t eccExtEncrypt(Key& key) {
    Output out(key.room);
    uint32_t bits = 0;
    const uint32_t rc = key.skf.extECCEncrypt(key.handle, key.settings, 256, kPoint.data(), kPoint.size(),
                                              kScalar.data(), kScalar.size(), &bits, out.data(), out.length());
    out.check(rc);
    return rc;
}

uint32_t eccExtDecrypt(Key& key) {
    Output out(key.room);
    const std::vector<uint8_t> cipher(112, 0x33);
    const uint32_t rc = key.skf.extECCDecrypt(key.handle, key.settings, 256, kScalar.data(), kScalar.size(),
                                              cipher.data(), cipher.size(), out.data(), out.length());
    out.check(rc);
    return rc;
}

uint32_t eccExtSign(Key& key) {
    Output out(key.room);
    const uint32_t rc = key.skf.extECCSign(key.handle, key.settings, 256, kScalar.data(), kScalar.size(),
                                           kScalar.data(), kScalar.size(), out.data(), out.length());
    out.check(rc);
    return rc;
}

uint32_t eccAgreementData(Key& key) {
    Output out(key.room);
    uint32_t bits = 0, agreement = 0;
    const uint32_t rc = key.skf.generateAgreementDataWithECC(key.handle, key.settings, 1, 2, 0x401, kScalar.data(), 16,
                                                             &bits, out.data(), out.length(), &agreement);
    out.check(rc);
    return rc;
}

uint32_t eccAgreementDataAndKey(Key& key) {
    Output out(key.room);
    uint32_t bits = 0;
    uint16_t keyHandle = 0;
    const uint32_t rc = key.skf.generateAgreementDataAndKeyWithECC(
        key.handle, key.settings, 1, 2, 0x401, 256, kPoint.data(), kPoint.size(), 256, kPoint.data(), kPoint.size(),
        kScalar.data(), 16, kScalar.data(), 16, &bits, out.data(), out.length(), &keyHandle);
    out.check(rc);
    return rc;
}

uint32_t eccAgreementKey(Key& key) {
    uint16_t keyHandle = 0x5A5A;
    const uint32_t rc = key.skf.generateKeyWithECC(key.handle, key.settings, 1, 2, 7, 256, kPoint.data(),
                                                   kPoint.size(), 256, kPoint.data(), kPoint.size(), kScalar.data(),
                                                   16, &keyHandle);
    if (rc != OK) FUZZ_CHECK(keyHandle == 0x5A5A);
    return rc;
}

// ---- (symmetric and RSA block) ----

const std::vector<uint8_t> kSessionKey(16, 0x11);

// A key handle is written only after a success, or with BUFFER_TOO_SMALL
// in RSAExportSessionKey, whose handle comes before the wrapped key.
uint32_t importSymmKey(Key& key) {
    uint16_t keyHandle = 0xA5A5;
    const uint32_t rc =
        key.skf.importSymmKey(key.handle, key.settings, 1, 2, 0x401, kSessionKey.data(), kSessionKey.size(), &keyHandle);
    if (rc != OK) FUZZ_CHECK(keyHandle == 0xA5A5);
    return rc;
}

uint32_t encryptUpdate(Key& key) {
    Output out(key.room);
    const uint32_t rc = key.skf.encryptUpdate(key.handle, key.settings, 1, 2, 3, kSessionKey.data(),
                                              kSessionKey.size(), out.data(), out.length());
    out.check(rc);
    return rc;
}

uint32_t macFinal(Key& key) {
    Output out(key.room);
    const uint32_t rc = key.skf.macFinal(key.handle, key.settings, 1, 2, 3, nullptr, 0, out.data(), out.length());
    out.check(rc);
    return rc;
}

uint32_t digest(Key& key) {
    Output out(key.room);
    const uint32_t rc =
        key.skf.digest(key.handle, key.settings, 1, kSessionKey.data(), kSessionKey.size(), out.data(), out.length());
    out.check(rc);
    return rc;
}

// The key record is written whole after a reply long enough, or not at all.
uint32_t genExtRSAKey(Key& key) {
    const uint16_t bits = (key.room / 40) % 2 == 0 ? 1024 : 2048;
    _COSAPI_SKF_RSAPRIVATEKEYBLOB record;
    std::memset(&record, kUntouched, sizeof record);
    const uint32_t rc = key.skf.genExtRSAKey(key.handle, key.settings, bits, &record);
    if (rc != OK) {
        const auto* bytes = reinterpret_cast<const uint8_t*>(&record);
        FUZZ_CHECK(std::all_of(bytes, bytes + sizeof record, [](uint8_t b) { return b == kUntouched; }));
    } else {
        FUZZ_CHECK(record.BitLen == bits && record.AlgID == kSkfRsaAlgId);
    }
    return rc;
}

uint32_t rsaExportSessionKey(Key& key) {
    Output out(key.room);
    uint16_t keyHandle = 0xA5A5;
    const std::vector<uint8_t> publicKey(132, 0x33);
    const uint32_t rc = key.skf.RSAExportSessionKey(key.handle, key.settings, 1, 2, 0x401, 1024, publicKey.data(),
                                                    publicKey.size(), out.data(), out.length(), &keyHandle);
    out.check(rc);
    if (rc != OK && rc != BUFFER_TOO_SMALL) FUZZ_CHECK(keyHandle == 0xA5A5);
    return rc;
}

uint32_t extRSAPriKeyOperation(Key& key) {
    Output out(key.room);
    _COSAPI_SKF_RSAPRIVATEKEYBLOB record;
    std::memset(&record, 0x5A, sizeof record);
    record.BitLen = 2048;
    const uint32_t rc = key.skf.extRSAPriKeyOperation(key.handle, key.settings, &record, kSessionKey.data(),
                                                      kSessionKey.size(), out.data(), out.length());
    out.check(rc);
    return rc;
}

const Operation kOperations[] = {
    // (transport block)
    rawCommand,
    rawLengthOnly,
    devRawCommand,
    deviceInfo,
    // (device block)
    skfDevInfo,
    skfRandom,
    skfCommandMac,
    skfChangeDevAuthKey,
    skfSetLabel,
    // (pins block)
    skfPinInfo,
    skfVerifyPin,
    skfChangePin,
    // (apps block)
    appList,
    appOpen,
    // (files block)
    fileList,
    fileInfo,
    fileRead,
    // (containers block)
    containerCreate,
    containerList,
    containerInfo,
    certificateExport,
    // (crypto block)
    eccGenKeyPair,
    eccSign,
    eccExportPublicKey,
    eccExportSessionKey,
    eccExtEncrypt,
    eccExtDecrypt,
    eccExtSign,
    eccAgreementData,
    eccAgreementDataAndKey,
    eccAgreementKey,
    // (symmetric and RSA block)
    importSymmKey,
    encryptUpdate,
    macFinal,
    digest,
    genExtRSAKey,
    rsaExportSessionKey,
    extRSAPriKeyOperation,
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzReader input(data, size);
    const bool hid = (input.u8() & 1) != 0;
    const uint8_t operation = input.u8();
    const uint64_t room = static_cast<uint64_t>(input.u8()) * 40;
    ScriptedDevice device(ScriptedDevice::Mode::Packets);
    _cosDeviceContext settings{};
    settings.timeoutValid = 1;
    settings.timeout = 1;
    const Operation run = kOperations[operation % std::size(kOperations)];
    if (hid) {
        device.loadFramed(input, kMaxReplies, [](const std::vector<uint8_t>& body) {
            return WireHidTrain(body, kHidReportBytes, {'T', 'R', 'V', 'X'}, kHidChannel);
        });
        BaseAPIEx_HIDKey exchange;
        SKFAPI_SKFKey skf(&exchange);
        DevAPI_SKFKey dev(&exchange);
        Key key{skf, dev, device.handle(), &settings, room, input};
        CheckLibraryCode(run(key));
    } else {
        device.loadFramed(input, kMaxReplies, [](const std::vector<uint8_t>& body) {
            return std::vector<std::vector<uint8_t>>{WireVendorTag(body)};
        });
        BaseAPIEx_WBFKey exchange;
        SKFAPI_SKFUKey skf(&exchange);
        DevAPI_SKFUKey dev(&exchange);
        Key key{skf, dev, device.handle(), &settings, room, input};
        CheckLibraryCode(run(key));
    }
    return 0;
}
