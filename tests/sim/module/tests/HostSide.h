// The host's half of the conversation, written in the tests from the wire
// formats: its own bitwise CRC, frame builder and reader, and OpenSSL for SM2
// and SM4. It shares nothing with the simulator but the byte type.
#pragma once

#include <optional>
#include <string>

#include "sim/module/Bytes.h"

namespace hostside {

using modulesim::Bytes;

uint16_t crc16(const Bytes& data);
// EF 01 FF FF 00 flag n payload crc
Bytes moduleFrame(const Bytes& payload, bool encrypted = false);
// "TRVX" C0 L body
Bytes vendorFrame(const Bytes& body);

struct Reply {
    bool ok = false;        // tag, lengths and CRC all fine
    bool encrypted = false;
    Bytes payload;          // as received
};
// A whole vendor frame carrying a module frame.
Reply readModuleReply(const Bytes& vendor);
// A whole vendor frame carrying APDU reply data and a status word.
struct ApduReply {
    bool ok = false;
    Bytes data;
    uint16_t sw = 0;
};
ApduReply readApduReply(const Bytes& vendor);

std::optional<Bytes> sm4Cbc(const Bytes& key, const Bytes& iv, const Bytes& in, bool encrypt);
// C1 (x ‖ y) ‖ C3 ‖ C2 under the public key given as x ‖ y.
std::optional<Bytes> sm2Encrypt(const Bytes& publicXY, const Bytes& plain);
bool sm2VerifyDigest(const Bytes& publicXY, const Bytes& digest, const Bytes& signatureRS);
Bytes randomBytes(size_t count);
Bytes readPublicKey(const std::string& file);

}  // namespace hostside
