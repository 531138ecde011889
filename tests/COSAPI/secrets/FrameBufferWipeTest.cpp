// The exchange's frame buffers are wiped over every byte a frame put there,
// however far into the buffer it reached: the module's identifier area is
// written and read back in blocks whose last bytes are a secret, so the
// secret stands at the far end of the request frame the library wraps and of
// the reply frame the transport delivers. The freed-block probe scans what
// the library frees on the test's thread (tests/support/FreedBlockProbe).
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "COSAPI/lateanswers/UsbLinks.h"
#include "COSCommon.h"
#include "Protocols/CmdSet_SModule.h"
#include "support/FreedBlockProbe.h"

namespace {

using Bytes = std::vector<uint8_t>;
using freedprobe::SecretWatch;

constexpr uint64_t kCallerTimeoutMs = 2000;
constexpr uint8_t kWriteArea = 0xA5;
constexpr uint8_t kReadArea = 0xA6;
constexpr uint8_t kStatusOk = 0x00;
const Bytes kSecret = {0x5E, 0xC7, 0x3A, 0x91, 0x0D, 0xB2, 0x6F, 0x48, 0xE3, 0x17, 0xA9, 0x2C, 0x84, 0x7B, 0xD5, 0x60};

Bytes AreaBlock(size_t length) {
    Bytes block(length, 0x11);
    std::copy(kSecret.begin(), kSecret.end(), block.end() - static_cast<std::ptrdiff_t>(kSecret.size()));
    return block;
}

Bytes Be16(size_t value) { return {static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value)}; }

// One module command with data through the link's exchange; the reply set
// is the caller's, so that nothing of the reply is freed inside the watch.
template <typename Link>
uint32_t Send(Link& link, uint8_t code, const Bytes& data, CmdSet_SModule* reply) {
    CmdSet_SModule request;
    uint32_t rc = request.compose(code, data.data(), data.size());
    if (rc != OK) return rc;
    rc = reply->resetInData();
    if (rc != OK) return rc;
    return link.sendSet(&request, reply);
}

struct Case {
    const char* name;
    size_t blockBytes;
};

template <typename Link>
void WriteThenReadBack(const Case& c) {
    SCOPED_TRACE(c.name);
    Link link(kCallerTimeoutMs);
    ASSERT_TRUE(link.connected());
    const Bytes block = AreaBlock(c.blockBytes);
    Bytes write = Be16(0);
    const Bytes length = Be16(block.size());
    write.insert(write.end(), length.begin(), length.end());
    write.insert(write.end(), block.begin(), block.end());
    Bytes read = Be16(0);
    read.insert(read.end(), length.begin(), length.end());
    CmdSet_SModule written;
    CmdSet_SModule readBack;
    {
        SecretWatch watch(kSecret);
        ASSERT_TRUE(watch.watching());
        ASSERT_EQ(Send(link, kWriteArea, write, &written), OK);
        EXPECT_EQ(written.m_status, kStatusOk);
        ASSERT_EQ(Send(link, kReadArea, read, &readBack), OK);
        EXPECT_GT(watch.scanned(), 0u);
        EXPECT_EQ(watch.hits(), 0u);
    }
    EXPECT_EQ(readBack.m_status, kStatusOk);
    ASSERT_EQ(readBack.m_inDataLen, block.size());
    EXPECT_EQ(Bytes(readBack.m_inData, readBack.m_inData + readBack.m_inDataLen), block);
}

// A short frame, one that spans several pages of the buffer, and one that
// fills most of a HID train's reach.
const Case kCases[] = {{"64-byte block", 64}, {"5000-byte block", 5000}, {"12000-byte block", 12000}};

TEST(FrameBufferWipe, VendorClassFramesLeaveNoSecretInFreedBuffers) {
    for (const Case& c : kCases) WriteThenReadBack<lateanswers::VendorModuleLink>(c);
}

TEST(FrameBufferWipe, HidFramesLeaveNoSecretInFreedBuffers) {
    for (const Case& c : kCases) WriteThenReadBack<lateanswers::HidModuleLink>(c);
}

}  // namespace
