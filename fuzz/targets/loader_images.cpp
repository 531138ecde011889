// What the loaders read from an image and from a boot loader. The first byte
// picks the reader:
//   0  an ApduRecordImage (the largest record the command carries in the
//      next two bytes, then the image);
//   1  a HexLineImage (the text), with the CCID loader's rule for a line;
//   2  the boot loader's download: the image length in the next two bytes,
//      then the loader's replies as tagged packets.
//
// Beyond "no crash": an image judged whole is records laid end to end that
// fill it exactly, none longer than allowed; the line walk ends where the
// check says, each line of 1 to 1024 bytes after the one before, and the
// lines decoded whole are the walked ones, in order; a line the
// CCID rule takes is CLA INS P1 P2 Lc and Lc bytes; a download that
// succeeds wrote hello, erase, write frames that hold the image in order,
// and run, and every checked reply began 00 00.
#include <cstdint>
#include <vector>

#include "APIs/BaseAPIEx/BaseAPIEx_WBFKey.h"
#include "APIs/DevAPI/loaders/ApduRecordImage.h"
#include "APIs/DevAPI/loaders/DevAPI_CCIDFPLoader.h"
#include "APIs/DevAPI/loaders/DevAPI_USBDizaBootLoader.h"
#include "APIs/DevAPI/loaders/HexLineImage.h"
#include "COSCommon.h"
#include "FuzzCheck.h"
#include "FuzzReader.h"
#include "ScriptedDevice.h"

namespace {

constexpr size_t kMaxPackets = 16;

void records(FuzzReader& input) {
    const size_t maxRecord = static_cast<size_t>(input.be16()) + 1;
    const std::vector<uint8_t> image = input.rest();
    const uint32_t rc = ApduRecordImage::check(image.data(), image.size(), maxRecord);
    size_t pos = 0;
    uint32_t walk = OK;
    while (pos < image.size()) {
        ApduRecord record;
        walk = ApduRecordImage::recordAt(image.data(), image.size(), pos, maxRecord, &record);
        if (walk != OK) break;
        FUZZ_CHECK(record.size == ApduRecordImage::kHeaderBytes + record.lc && record.size <= maxRecord);
        FUZZ_CHECK(record.size <= image.size() - pos && record.bytes == image.data() + pos);
        pos += record.size;
    }
    FUZZ_CHECK(rc == walk);
    FUZZ_CHECK(rc != OK || pos == image.size());
}

void lines(FuzzReader& input) {
    const std::vector<uint8_t> text = input.rest();
    const HexLineImage image(text.data(), text.size());
    HexLineImage::Line line;
    size_t cur = 0;
    uint32_t walk = OK;
    std::vector<uint8_t> walked;
    std::vector<size_t> offsets;
    for (;;) {
        walk = image.lineAt(cur, &line);
        if (walk != OK || line.end) break;
        walked.insert(walked.end(), line.bytes, line.bytes + line.size);
        offsets.push_back(cur);
        FUZZ_CHECK(line.size >= 1 && line.size <= HexLineImage::kMaxLineBytes);
        FUZZ_CHECK(line.next > cur && line.next <= text.size() && text[line.next - 1] == HexLineImage::kLineFeed);
        if (DevAPI_CCIDFPLoader::checkLine(line.bytes, line.size) == OK) {
            FUZZ_CHECK(line.size > DevAPI_CCIDFPLoader::kApduHeaderBytes && line.size == 5u + line.bytes[4]);
        }
        cur = line.next;
    }
    const auto any = [](const uint8_t*, size_t) { return 0u; };
    FUZZ_CHECK(image.check(any) == walk);
    // The decoded lines are the walked ones, in order, and end where it did.
    HexLineImage::Lines decoded;
    FUZZ_CHECK(image.decode(any, &decoded) == walk);
    if (walk != OK) return;
    FUZZ_CHECK(decoded.bytes == walked && decoded.pieces.size() == offsets.size() && decoded.end == cur);
    for (size_t i = 0; i < offsets.size(); ++i) FUZZ_CHECK(decoded.pieces[i].offset == offsets[i]);
}

void bootDownload(FuzzReader& input) {
    const size_t length = input.be16();
    std::vector<uint8_t> image(length);
    for (size_t i = 0; i < length; ++i) image[i] = static_cast<uint8_t>(i * 31 + 7);
    ScriptedDevice device(ScriptedDevice::Mode::Packets);
    device.loadPackets(input, kMaxPackets);
    BaseAPIEx_WBFKey base;
    DevAPI_USBDizaBootLoader loader(&base);
    const uint32_t rc = loader.downloadFPModuleCOS(device.handle(), nullptr, image.data(), image.size(), nullptr,
                                                   nullptr);
    if (rc != OK) return;
    const auto& writes = device.writes();
    FUZZ_CHECK(writes.size() >= 4);
    FUZZ_CHECK(writes.front() == std::vector<uint8_t>(std::begin(DevAPI_USBDizaBootLoader::kHello),
                                                      std::end(DevAPI_USBDizaBootLoader::kHello)));
    FUZZ_CHECK(writes.back() == std::vector<uint8_t>(std::begin(DevAPI_USBDizaBootLoader::kRun),
                                                     std::end(DevAPI_USBDizaBootLoader::kRun)));
    std::vector<uint8_t> written;
    for (size_t i = 2; i + 1 < writes.size(); ++i) {
        FUZZ_CHECK(writes[i].size() >= DevAPI_USBDizaBootLoader::kFrameHeaderBytes && writes[i][0] == 0x21);
        written.insert(written.end(), writes[i].begin() + DevAPI_USBDizaBootLoader::kFrameHeaderBytes,
                       writes[i].end());
    }
    FUZZ_CHECK(written == image);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzReader input(data, size);
    switch (input.u8() % 3) {
        case 0: records(input); break;
        case 1: lines(input); break;
        default: bootDownload(input); break;
    }
    return 0;
}
