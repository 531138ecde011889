// The receive paths of the exchange objects, each against a scripted device
// that answers with bytes from the input. The first byte picks the exchange:
//   0  serial module line: the sync hunt, the header, the payload and CRC
//      read as the header announces (a byte stream);
//   1  HID report trains: a command written as reports, the reply train read
//      and joined (report size, headers and channel filter from the input);
//      after a failed train a second command, which first drains;
//   2  vendor-class USB: one reply, or a cascade of chunks joined;
//   3  USB mass-storage module: the read phase's vendor command and reply;
//   4  USB mock-SPI bridge: one reply;
//   5-7  the secure disks' sector exchanges (SafeDisk, Dulk, DulkZQ): the
//      read phase, its answer sectors read again while the disk answers
//      "again" (keyed: under the exchange's own channel key);
//   8  the simple disks: the read phase's vendor command and answer;
//   9  the door-lock module's line: sync bytes (which must open it), head,
//      then the L bytes the head announces (a byte stream);
//   10 the loader's text line: one byte a read up to the line feed;
//   11 the plain serial line: exactly the room, or up to a quiet line for
//      the open room of the whole reply buffer.
// The second byte picks the reply kind, the third the options: a session
// key, the exchange traces (formatted, then dropped) and mode bits.
//
// Beyond "no crash": a reply delivers no more bytes than the device sent,
// and a reply read in one piece without a key only bytes the device sent; every report and every vendor
// command written has the form and size of its kind. A sector exchange told
// to re-read never hands the "again" answer on.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "APIs/BaseAPIEx/BaseAPIEx_Dulk.h"
#include "APIs/BaseAPIEx/BaseAPIEx_DulkZQ.h"
#include "APIs/BaseAPIEx/BaseAPIEx_FenuxModule.h"
#include "APIs/BaseAPIEx/BaseAPIEx_HIDKey.h"
#include "APIs/BaseAPIEx/BaseAPIEx_SafeDisk.h"
#include "APIs/BaseAPIEx/BaseAPIEx_SerialFPModule.h"
#include "APIs/BaseAPIEx/BaseAPIEx_SerialLockFPModule.h"
#include "APIs/BaseAPIEx/BaseAPIEx_SerialRAQ.h"
#include "APIs/BaseAPIEx/BaseAPIEx_SerialSimple.h"
#include "APIs/BaseAPIEx/BaseAPIEx_SimpleDisk.h"
#include "APIs/BaseAPIEx/BaseAPIEx_USBMockSPI.h"
#include "APIs/BaseAPIEx/BaseAPIEx_WBFKey.h"
#include "DeviceIo/DeviceContext.h"
#include "FuzzCheck.h"
#include "FuzzReader.h"
#include "Protocols/CmdSet_LockModule.h"
#include "Protocols/CmdSet_MEV.h"
#include "Protocols/CmdSet_SModule.h"
#include "ReplyKinds.h"
#include "ScriptedDevice.h"

namespace {

constexpr uint8_t kOptionCrypt = 0x01;
constexpr uint8_t kOptionTrace = 0x02;
constexpr uint8_t kOptionMode = 0x04;  // HID: length-only read; USB: cascade
// Replies queued at most: enough for the longest train the input can carry.
constexpr size_t kMaxPackets = 256;
// Sector exchanges: re-read while the disk answers "again"; a patient one
// waits this long for another answer (a few pauses, far below libFuzzer's
// -timeout), an impatient one gives up at the first "again".
constexpr uint8_t kSectorReread = 0x01;
constexpr uint8_t kSectorPatient = 0x02;
constexpr uint64_t kSectorPatienceMs = 12;
// A read length from the input: up to one past the frame buffer.
constexpr uint64_t kReadLenSpan = kCmdFrameBufferSize + 2;

struct Run {
    FuzzReader& input;
    CmdSet& reply;
    const CmdCryptParam* crypt;
    bool modeBit;
};

bool contains(const std::vector<uint8_t>& haystack, const uint8_t* needle, uint64_t length) {
    return std::search(haystack.begin(), haystack.end(), needle, needle + length) != haystack.end();
}

// A successful reply holds no more than came from the device.
void checkLength(const Run& run, const ScriptedDevice& device) {
    FUZZ_CHECK(run.reply.m_inDataLen <= device.bytesServed());
}

// A reply read in one piece holds only bytes the device sent, in order.
void checkReply(const Run& run, const ScriptedDevice& device, const std::vector<uint8_t>& sent) {
    checkLength(run, device);
    if (run.crypt == nullptr) FUZZ_CHECK(contains(sent, run.reply.m_inData, run.reply.m_inDataLen));
}

// A device answering with packets from the rest of the input, and all of
// those bytes for the "came from the device" check.
struct PacketScript {
    explicit PacketScript(FuzzReader& input) : sent(FuzzReader(input).rest()), device(ScriptedDevice::Mode::Packets) {
        device.loadPackets(input, kMaxPackets);
    }
    const std::vector<uint8_t> sent;
    ScriptedDevice device;
};

// One read of a reply through an exchange's receive half.
template <class Exchange, class Record>
uint32_t readReply(Run& run, Exchange& exchange, Record& param, PacketScript& script) {
    return exchange.sendInput(script.device.handle(), nullptr, run.crypt, nullptr, &param, &run.reply);
}

uint32_t serialLine(Run& run) {
    ScriptedDevice device(ScriptedDevice::Mode::Stream);
    const std::vector<uint8_t> line = run.input.rest();
    device.setStream(line);
    BaseAPIEx_SerialFPModule exchange;
    ProtocalParam_SerialFPModule param;
    const uint32_t rc = exchange.sendInput(device.handle(), nullptr, run.crypt, nullptr, &param, &run.reply);
    FUZZ_CHECK(device.writes().empty());
    if (rc == OK) checkReply(run, device, line);
    return rc;
}

uint32_t reportTrain(Run& run) {
    ProtocalParam_HIDKey param;
    param.m_reportSize = run.input.u8();
    param.m_useFilterByte = run.input.u8() & 1;
    param.m_filterIndex = run.input.u8();
    param.m_filterByte = run.input.u8();
    param.m_trailingRead = run.input.u8() & 1;
    const std::vector<uint8_t> header = run.input.bytes(run.input.u8() % 8);
    FUZZ_CHECK(param.setRecvHeader(header.data(), header.size()));
    const uint8_t command = run.input.u8();

    PacketScript script(run.input);
    ScriptedDevice& device = script.device;
    BaseAPIEx_HIDKey exchange;
    uint32_t rc = OK;
    if (run.modeBit) {
        // The length alone, as a caller without a buffer asks for it.
        uint64_t length = 0;
        rc = exchange.read_report(device.handle(), nullptr, &param, nullptr, &length);
        if (rc == OK) FUZZ_CHECK(length <= device.bytesServed());
        return rc;
    }
    CmdSet_SModule request;
    FUZZ_CHECK(request.compose(command, nullptr, 0) == OK);
    rc = exchange.sendCommand(device.handle(), nullptr, run.crypt, nullptr, &param, &request, &run.reply);
    // After a failed train the next command first reads away what is left,
    // then sends and reads its own train from the packets after that.
    if (rc != OK) rc = exchange.sendCommand(device.handle(), nullptr, run.crypt, nullptr, &param, &request, &run.reply);
    // Every report written is one whole report opened by the send header.
    for (const std::vector<uint8_t>& report : device.writes()) {
        FUZZ_CHECK(report.size() == param.m_reportSize);
        FUZZ_CHECK(std::equal(param.m_sendHeader, param.m_sendHeader + param.m_sendHeaderLen, report.begin()));
    }
    // A train is joined from pieces between report heads: only the length
    // bound holds for it.
    if (rc == OK) checkLength(run, device);
    return rc;
}

uint32_t vendorUsb(Run& run) {
    PacketScript script(run.input);
    BaseAPIEx_WBFKey exchange;
    exchange.set_cascade_communicate(run.modeBit);
    ProtocalParam_WBFKey param;
    const uint32_t rc = readReply(run, exchange, param, script);
    FUZZ_CHECK(script.device.writes().empty());
    // A cascade is joined from chunks: only the length bound holds for it.
    if (rc == OK && !run.modeBit) checkReply(run, script.device, script.sent);
    if (rc == OK && run.modeBit) checkLength(run, script.device);
    return rc;
}

uint32_t massStorage(Run& run) {
    ProtocalParam_FenuxModule param;
    param.m_hasReadLen = run.input.u8() & 1;
    param.m_readLen = run.input.be16();
    PacketScript script(run.input);
    BaseAPIEx_FenuxModule exchange;
    const uint32_t rc = readReply(run, exchange, param, script);
    // The read phase: the command-block length, then EF 02 and zeros.
    for (const std::vector<uint8_t>& request : script.device.writes()) {
        FUZZ_CHECK(request.size() == CmdProtocal_FenuxModule::kRequestHeadBytes);
        FUZZ_CHECK(request[0] == CmdProtocal_FenuxModule::kCommandBlockLen);
        FUZZ_CHECK(request[1] == CmdProtocal_FenuxModule::kVendorCommand);
        FUZZ_CHECK(request[2] == CmdProtocal_FenuxModule::kReadPhase);
        FUZZ_CHECK(std::all_of(request.begin() + 3, request.end(), [](uint8_t b) { return b == 0; }));
    }
    if (rc == OK) checkReply(run, script.device, script.sent);
    return rc;
}

uint32_t spiBridge(Run& run) {
    PacketScript script(run.input);
    BaseAPIEx_USBMockSPI exchange;
    ProtocalParam_USBMockSPI param;
    const uint32_t rc = readReply(run, exchange, param, script);
    if (rc == OK) checkReply(run, script.device, script.sent);
    return rc;
}

// The disks' read phase: the read command block alone, then the answer.
template <class Exchange, class Record>
uint32_t sectorDisk(Run& run) {
    Record param;
    param.m_rawMode = run.input.u8() & 1;
    param.m_readLen = run.input.be32() % kReadLenSpan;
    if constexpr (requires { param.m_hasReadLen; }) param.m_hasReadLen = run.input.u8() & 1;
    param.m_cdb = BaseAPIEx_Sector::m_thirdPartyRead;
    param.m_cdbLen = BaseAPIEx_Sector::kCdbBytes;
    const uint8_t flags = run.input.u8();
    CmdControlParam control;
    control.m_rereadWhileBusy = (flags & kSectorReread) != 0 ? 1 : 0;
    PacketScript script(run.input);

    Exchange exchange;
    exchange.m_rereadDeadlineMs = (flags & kSectorPatient) != 0 ? kSectorPatienceMs : 0;
    // Channel traffic goes under the exchange's own key.
    const CmdCryptParam* crypt = run.crypt != nullptr ? &exchange.m_cryptParam : nullptr;
    const uint32_t rc = exchange.sendInput(script.device.handle(), nullptr, crypt, &control, &param, &run.reply);
    // Every read asks with the block alone: its length, then the block.
    std::vector<uint8_t> request = {static_cast<uint8_t>(BaseAPIEx_Sector::kCdbBytes)};
    request.insert(request.end(), param.m_cdb, param.m_cdb + param.m_cdbLen);
    for (const std::vector<uint8_t>& write : script.device.writes()) FUZZ_CHECK(write == request);
    if (control.m_rereadWhileBusy != 0) FUZZ_CHECK(rc != DEV_SECTOR_AGAIN);
    if (rc == OK && crypt == nullptr) checkReply(run, script.device, script.sent);
    if (rc == OK) checkLength(run, script.device);
    return rc;
}

uint32_t simpleDisk(Run& run) {
    ProtocalParam_SimpleDisk param;
    param.m_readLen = run.input.be32() % kReadLenSpan;
    const uint8_t command = run.input.u8();
    // One byte more than a block holds reaches the length check.
    const std::vector<uint8_t> blockData = run.input.bytes(run.input.u8() % (CmdSet_MEV::kMaxBlockDataBytes + 2));
    PacketScript script(run.input);
    // The read phase's set is its request and its reply; other kinds are refused.
    if (auto* set = dynamic_cast<CmdSet_MEV*>(&run.reply)) {
        FUZZ_CHECK(set->compose(command, blockData.data(), blockData.size(), nullptr, 0) == OK);
    }
    BaseAPIEx_SimpleDisk exchange;
    const uint32_t rc = exchange.sendInput(script.device.handle(), nullptr, run.crypt, nullptr, &param, &run.reply);
    // The block's length, then FC and the command byte, zero-filled to 16
    // bytes when the block carries data.
    for (const std::vector<uint8_t>& write : script.device.writes()) {
        FUZZ_CHECK(write.size() == 1 + write[0] && (write[0] == 2 || write[0] == CmdSet_MEV::kBlockBytes));
        FUZZ_CHECK(write[1] == CmdSet_MEV::kVendorOpcode && write[2] == command);
        if (write[0] == 2) continue;
        FUZZ_CHECK(std::equal(blockData.begin(), blockData.end(), write.begin() + 3));
        FUZZ_CHECK(std::all_of(write.begin() + 3 + blockData.size(), write.end(), [](uint8_t b) { return b == 0; }));
    }
    // The answer as it came: exactly the bytes read.
    if (rc == OK) FUZZ_CHECK(run.reply.m_inDataLen == script.device.bytesServed());
    if (rc == OK) checkReply(run, script.device, script.sent);
    return rc;
}

// A new exchange is one more entry.
// The serial lines whose exchanges read a byte stream and write nothing
// while reading.
template <class Exchange, class Record>
uint32_t serialStream(Run& run, const std::vector<uint8_t>& line, ScriptedDevice& device) {
    device.setStream(line);
    Exchange exchange;
    Record param;
    const uint32_t rc = exchange.sendInput(device.handle(), nullptr, run.crypt, nullptr, &param, &run.reply);
    FUZZ_CHECK(device.writes().empty());
    return rc;
}

uint32_t lockLine(Run& run) {
    ScriptedDevice device(ScriptedDevice::Mode::Stream);
    const std::vector<uint8_t> line = run.input.rest();
    const uint32_t rc = serialStream<BaseAPIEx_SerialLockFPModule, ProtocalParam_SerialLockFPModule>(run, line, device);
    if (rc != OK) return rc;
    if (const auto* set = dynamic_cast<const CmdSet_LockModule*>(&run.reply)) {
        FUZZ_CHECK(set->m_bytes.size() <= device.bytesServed());
    } else {
        checkReply(run, device, line);
    }
    return rc;
}

uint32_t textLine(Run& run) {
    ScriptedDevice device(ScriptedDevice::Mode::Stream);
    const std::vector<uint8_t> line = run.input.rest();
    const uint32_t rc = serialStream<BaseAPIEx_SerialRAQ, ProtocalParam_SerialRAQ>(run, line, device);
    // The read stops at the first line feed, which it took.
    if (rc == OK) {
        FUZZ_CHECK(device.bytesServed() > 0 && line[device.bytesServed() - 1] == 0x0A);
        FUZZ_CHECK(std::count(line.begin(), line.begin() + static_cast<long>(device.bytesServed()), 0x0A) == 1);
        FUZZ_CHECK(run.reply.m_inDataLen <= device.bytesServed() / 2);
    }
    return rc;
}

uint32_t plainLine(Run& run) {
    // A room from the input, up to one past the frame buffer.
    run.reply.m_inDataLen = run.input.be32() % kReadLenSpan;
    ScriptedDevice device(ScriptedDevice::Mode::Stream);
    const std::vector<uint8_t> line = run.input.rest();
    const uint64_t room = run.reply.m_inDataLen;
    const uint32_t rc = serialStream<BaseAPIEx_SerialSimple, ProtocalParam_SerialSimple>(run, line, device);
    if (rc == OK) {
        // Everything read is handed on, never more than the room.
        FUZZ_CHECK(run.reply.m_inDataLen == device.bytesServed() && run.reply.m_inDataLen <= room);
        checkReply(run, device, line);
    }
    return rc;
}

constexpr uint32_t (*kExchanges[])(Run&) = {
    serialLine, reportTrain, vendorUsb, massStorage, spiBridge,
    // The disks.
    sectorDisk<BaseAPIEx_SafeDisk, ProtocalParam_SafeDisk>, sectorDisk<BaseAPIEx_Dulk, ProtocalParam_Dulk>,
    sectorDisk<BaseAPIEx_DulkZQ, ProtocalParam_Dulk>, simpleDisk,
    lockLine, textLine, plainLine};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzReader input(data, size);
    const uint8_t exchange = input.u8();
    const size_t kind = input.u8() % ReplyKindCount();
    const uint8_t options = input.u8();

    g_COSAPI_LibConfigure.store((options & kOptionTrace) != 0 ? 1 : 0);
    CmdCryptParam crypt;
    const bool keyed = (options & kOptionCrypt) != 0;
    if (keyed) LoadSessionKey(crypt);
    std::unique_ptr<CmdSet> reply = MakeReplySet(kind);
    PrepareReply(*reply, ReplyBuffer::Full, 0);

    Run run{input, *reply, keyed ? &crypt : nullptr, (options & kOptionMode) != 0};
    const uint32_t rc = kExchanges[exchange % std::size(kExchanges)](run);
    CheckLibraryCode(rc);
    if (rc == OK) ReplyStatusCode(kind, *reply);
    return 0;
}
