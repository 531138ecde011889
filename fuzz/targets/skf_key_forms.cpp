// The SKF keys' form of ECC ciphers: the caller's form C1 || C3 || C2 goes
// to the wire form (with the length of C2) and reads back unchanged, and any
// bytes read as a cipher reply stay within what arrived. The first four
// bytes give the bit length that splits the rest.
#include <cstdint>
#include <vector>

#include "APIs/SKFAPI/SkfKeyForms.h"
#include "COSCommon.h"
#include "FuzzCheck.h"
#include "FuzzReader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzReader input(data, size);
    const uint32_t bits = input.be32();
    const std::vector<uint8_t> cipher = input.rest();

    skf::Fields fields;
    fields.be32(bits);
    if (skf::appendEccCipherWire(fields, bits, cipher.data(), cipher.size()) == OK) {
        FUZZ_CHECK(fields.size() == skf::kBitLengthFieldBytes + cipher.size() + skf::kEccCipherLengthFieldBytes);
        skf::EccCipherReply back;
        FUZZ_CHECK(skf::readEccCipherReply(fields.data(), fields.size(), &back) == OK);
        FUZZ_CHECK(back.bits == bits);
        FUZZ_CHECK(back.cipher == cipher);
        FUZZ_CHECK(back.end == fields.size());
    } else {
        FUZZ_CHECK(fields.size() == skf::kBitLengthFieldBytes);
        FUZZ_CHECK(cipher.size() < skf::eccCipherMinBytes(bits));
    }

    skf::EccCipherReply reply;
    const uint32_t rc = skf::readEccCipherReply(data, size, &reply);
    if (rc == OK) {
        FUZZ_CHECK(reply.end <= size);
        FUZZ_CHECK(reply.cipher.size() + skf::kBitLengthFieldBytes + skf::kEccCipherLengthFieldBytes == reply.end);
    } else {
        FUZZ_CHECK(rc == RECEIVE_DATA_INVALID);
    }
    return 0;
}
