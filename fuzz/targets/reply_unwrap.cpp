// Reply unwraps of every device protocol, and the receive parsers that read
// the status the replies carry. The first byte picks the protocol and the
// reply kind (every pair, refused ones included); the second the crypt
// parameters, the reply buffer and the protocol record; the rest is the
// frame as received.
//
// Checked beyond "no crash": an unwrap that succeeds delivers no more bytes
// than arrived and no more than the reply buffer holds; without a key every
// delivered byte comes from the frame; every status maps to a library code.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "FuzzCheck.h"
#include "FuzzReader.h"
#include "Protocols/CmdProtocal_FenuxModule.h"
#include "Protocols/CmdProtocal_HIDKey.h"
#include "Protocols/CmdProtocal_SerialFPModule.h"
#include "Protocols/CmdProtocal_USBMockSPI.h"
#include "Protocols/CmdProtocal_WBFKey.h"
#include "Protocols/ProtocalParam_FenuxModule.h"
#include "Protocols/ProtocalParam_HIDKey.h"
#include "Protocols/ProtocalParam_SerialFPModule.h"
#include "Protocols/ProtocalParam_USBMockSPI.h"
#include "Protocols/ProtocalParam_WBFKey.h"
#include "ReplyKinds.h"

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

template <class Protocol>
std::unique_ptr<CmdProtocal> make() {
    return std::make_unique<Protocol>();
}

struct ProtocolRow {
    std::unique_ptr<CmdProtocal> (*make)();
    std::unique_ptr<ProtocalParam> (*record)(FuzzReader& input, uint8_t options);
};

// A new device protocol is one more row.
constexpr ProtocolRow kProtocols[] = {
    {make<CmdProtocal_WBFKey>, vendorTagRecord},
    {make<CmdProtocal_HIDKey>, plainRecord<ProtocalParam_HIDKey>},
    {make<CmdProtocal_FenuxModule>, massStorageRecord},
    {make<CmdProtocal_SerialFPModule>, plainRecord<ProtocalParam_SerialFPModule>},
    {make<CmdProtocal_USBMockSPI>, plainRecord<ProtocalParam_USBMockSPI>},
};
constexpr size_t kProtocolCount = std::size(kProtocols);

bool contains(const std::vector<uint8_t>& haystack, const uint8_t* needle, uint64_t length) {
    return std::search(haystack.begin(), haystack.end(), needle, needle + length) != haystack.end();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzReader input(data, size);
    const uint8_t selector = input.u8();
    const uint8_t options = input.u8();
    const ProtocolRow& row = kProtocols[selector % kProtocolCount];
    const size_t kind = (selector / kProtocolCount) % ReplyKindCount();
    const auto buffer = static_cast<ReplyBuffer>((options >> kOptionBufferShift) % 3);
    const uint64_t capacity = buffer == ReplyBuffer::Short ? input.be16() : kCmdFrameBufferSize;

    std::unique_ptr<CmdProtocal> protocol = row.make();
    std::unique_ptr<ProtocalParam> record = row.record(input, options);
    std::unique_ptr<CmdSet> reply = MakeReplySet(kind);
    PrepareReply(*reply, buffer, capacity);
    CmdCryptParam crypt;
    const bool keyed = (options & kOptionCrypt) != 0;
    if (keyed) LoadSessionKey(crypt);
    const std::vector<uint8_t> frame = input.rest();

    ProtocalParam* given = (options & kOptionNoRecord) != 0 ? nullptr : record.get();
    const uint32_t rc =
        protocol->unwrapCmd(keyed ? &crypt : nullptr, given, frame.data(), frame.size(), reply.get());
    CheckLibraryCode(rc);
    if (frame.size() >= 2) CheckByteParsers(frame[0], frame[1]);
    if (rc != OK) return 0;

    // A reply never holds more than arrived, nor more than its buffer.
    FUZZ_CHECK(reply->m_inDataLen <= frame.size());
    if (buffer != ReplyBuffer::None) {
        FUZZ_CHECK(reply->m_inDataLen <= capacity);
        // Without a key nothing is decrypted: every byte is the frame's.
        if (!keyed) FUZZ_CHECK(contains(frame, reply->m_inData, reply->m_inDataLen));
    }
    ReplyStatusCode(kind, *reply);
    return 0;
}
