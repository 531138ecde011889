// The block walk and progress of the module loader download, with the
// worked examples of the download format.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "APIs/DevAPI/LoaderImage.h"
#include "APIs/DevAPI/LoaderProgress.h"
#include "COSCommon.h"

namespace {

std::vector<uint8_t> block(const std::vector<uint8_t>& image, size_t index) {
    // The 0x5A fill makes bytes that blockData leaves unwritten stand out from zero data and FF
    // padding.
    std::vector<uint8_t> out(LoaderImage::kBlockDataBytes, 0x5A);
    EXPECT_EQ(LoaderImage::blockData(image.data(), image.size(), index, out.data()), OK);
    return out;
}

// Joins the two sum bytes behind the block's data, high byte first: EF 01 gives 0xEF01.
uint16_t tailSum(const std::vector<uint8_t>& data) {
    return static_cast<uint16_t>(data[LoaderImage::kBlockBytes] << 8 | data[LoaderImage::kBlockBytes + 1]);
}

TEST(LoaderImage, AddSumExamples) {
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        uint16_t sum;
    };
    std::vector<uint8_t> ramp(4096);
    for (size_t i = 0; i < ramp.size(); ++i) ramp[i] = static_cast<uint8_t>(i % 256);
    std::vector<uint8_t> padded(4096, 0xFF);
    padded[0] = 0x00;
    // Sums are kept modulo 65536. 4096 * 255 = 1044480, less 15 * 65536, leaves 0xF000; one zero
    // byte takes off 255 and gives 0xEF01. The ramp is sixteen runs of 0 to 255, 16 * 32640 =
    // 522240, which leaves 0xF800.
    const std::vector<Case> cases = {
        {"empty", {}, 0x0000},
        {"all FF", std::vector<uint8_t>(4096, 0xFF), 0xF000},
        {"ramp", ramp, 0xF800},
        {"one zero then FF padding", padded, 0xEF01},
        {"wraps modulo 65536", std::vector<uint8_t>(300, 0xFF), static_cast<uint16_t>(300 * 255 % 65536)},
    };
    // data() of an empty vector may be null, so the empty case gets a real address with length 0
    // and tests the length alone.
    const uint8_t anywhere = 0x77;
    for (const auto& c : cases) {
        // A non-zero start shows that addSum sets the result and does not add to what was there.
        uint16_t sum = 0xBEEF;
        const uint8_t* data = c.bytes.empty() ? &anywhere : c.bytes.data();
        ASSERT_EQ(LoaderImage::addSum(data, c.bytes.size(), sum), OK) << c.name;
        EXPECT_EQ(sum, c.sum) << c.name;
    }
    uint16_t sum = 0;
    EXPECT_EQ(LoaderImage::addSum(nullptr, 4, sum), ARGUMENTBAD);
}

TEST(LoaderImage, BlockCounts) {
    EXPECT_EQ(LoaderImage::blockCount(0), 0u);
    EXPECT_EQ(LoaderImage::blockCount(1), 1u);
    EXPECT_EQ(LoaderImage::blockCount(4096), 1u);
    // The count rounds up: byte 4097 opens a second block.
    EXPECT_EQ(LoaderImage::blockCount(4097), 2u);
    EXPECT_EQ(LoaderImage::blockCount(12288), 3u);
}

TEST(LoaderImage, ImageOf4097ZeroBytes) {
    const std::vector<uint8_t> image(4097, 0x00);
    const auto first = block(image, 0);
    EXPECT_EQ(tailSum(first), 0x0000);
    EXPECT_EQ(first[4096], 0x00);
    EXPECT_EQ(first[4097], 0x00);

    // Only byte 4097 of the image falls in this block; the other 4095 are FF, and 4095 * 255 =
    // 1044225 modulo 65536 is 0xEF01.
    const auto second = block(image, 1);
    EXPECT_EQ(second[0], 0x00);
    for (size_t i = 1; i < 4096; ++i) ASSERT_EQ(second[i], 0xFF) << i;
    EXPECT_EQ(second[4096], 0xEF);
    EXPECT_EQ(second[4097], 0x01);
}

TEST(LoaderImage, FullBlockCarriesItsBytesAndSumHighByteFirst) {
    std::vector<uint8_t> image(8192);
    for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<uint8_t>(i * 7 + 3);
    for (size_t index = 0; index < 2; ++index) {
        const auto data = block(image, index);
        // Added up in 32 bits, where 4096 * 255 cannot overflow, and cut to 16 bits only for the
        // comparison.
        uint32_t sum = 0;
        for (size_t i = 0; i < 4096; ++i) {
            ASSERT_EQ(data[i], image[index * 4096 + i]);
            sum += image[index * 4096 + i];
        }
        EXPECT_EQ(tailSum(data), sum & 0xFFFF);
    }
}

TEST(LoaderImage, BlockRefusals) {
    std::vector<uint8_t> image(4096, 1);
    std::vector<uint8_t> out(LoaderImage::kBlockDataBytes);
    // A 4096-byte image has block 0 only, so index 1 lies past its end.
    EXPECT_EQ(LoaderImage::blockData(image.data(), image.size(), 1, out.data()), ARGUMENTBAD);
    EXPECT_EQ(LoaderImage::blockData(nullptr, image.size(), 0, out.data()), ARGUMENTBAD);
    EXPECT_EQ(LoaderImage::blockData(image.data(), image.size(), 0, nullptr), ARGUMENTBAD);
    // An empty image has no blocks, so even index 0 is refused.
    EXPECT_EQ(LoaderImage::blockData(image.data(), 0, 0, out.data()), ARGUMENTBAD);
}

TEST(LoaderProgress, PercentBeforeEachBlock) {
    struct Case {
        uint64_t done;
        uint64_t total;
        unsigned long percent;
    };
    // Percentages round down: 4096 of 4097 is 99.97 and gives 99, so 100 is not shown while a byte
    // is outstanding. An empty total and a done count beyond the total both give 100, which avoids
    // a division by zero.
    const Case cases[] = {
        {0, 4096, 0},        {0, 4097, 0}, {4096, 4097, 99}, {4096, 12288, 33}, {8192, 12288, 66},
        {12288, 12288, 100}, {0, 0, 100},  {5, 3, 100},      {1, 3, 33},        {2, 3, 66},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(LoaderProgress::percent(c.done, c.total), c.percent) << c.done << "/" << c.total;
    }
}

TEST(LoaderProgress, CallbackGetsUserDataAndANullCallbackIsSilent) {
    struct Seen {
        std::vector<unsigned long> values;
    } seen;
    // The lambda captures nothing and finds its vector through the user pointer, so values arrive
    // only if LoaderProgress passes that pointer back.
    auto record = [](void* user, unsigned long percent) { static_cast<Seen*>(user)->values.push_back(percent); };
    const LoaderProgress progress(record, &seen);
    // Each call reports the bytes done before its block, hence 0, 33 and 66; the 100 comes from
    // finished().
    progress.beforeBlock(0, 12288);
    progress.beforeBlock(4096, 12288);
    progress.beforeBlock(8192, 12288);
    progress.finished();
    EXPECT_EQ(seen.values, (std::vector<unsigned long>{0, 33, 66, 100}));

    // The user pointer is still given, so an unchanged count of 4 shows that the null callback
    // alone keeps it quiet.
    const LoaderProgress silent(nullptr, &seen);
    silent.beforeBlock(0, 1);
    silent.finished();
    EXPECT_EQ(seen.values.size(), 4u);
}

}  // namespace
