// The H634 module's loader through the library interface: text lines and
// module frames on one emulated serial line, against the simulated loader.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "COSAPI/periphery/SerialRig.h"
#include "sim/h634/H634Loader.h"

namespace {

using periphery::Bytes;
using periphery::Text;

void Record(void* userData, unsigned long percent) {
    static_cast<std::vector<unsigned long>*>(userData)->push_back(percent);
}

// A module frame as an image holds it: sync and address, 00, flag, L, the
// command and its data, two CRC bytes (the loader's CRC is not carried over).
Bytes ImageFrame(uint8_t command, const Bytes& data) {
    Bytes frame = {0xEF, 0x01, 0xFF, 0xFF, 0x00, 0x00};
    const size_t l = data.size() + 1;
    frame.push_back(static_cast<uint8_t>(l >> 8));
    frame.push_back(static_cast<uint8_t>(l));
    frame.push_back(command);
    frame.insert(frame.end(), data.begin(), data.end());
    frame.push_back(0x12);
    frame.push_back(0x34);
    return frame;
}

// Three frames with L = 3 each (13 bytes a frame).
Bytes ThreeFrames() {
    Bytes image;
    for (const Bytes& f : {ImageFrame(0x50, {0x01, 0x02}), ImageFrame(0x51, {0x03, 0x04}),
                           ImageFrame(0x52, {0x05, 0x06})}) {
        image.insert(image.end(), f.begin(), f.end());
    }
    return image;
}

class H634Loader : public periphery::SerialRig {
protected:
    void SetUp() override {
        SerialRig::SetUp();
        play(h634sim::H634Loader::requestLength, [this](const Bytes& r) { return loader_.handle(r); });
        ASSERT_EQ(connect(periphery::kSerialH634Loader, &settings_), OK);
    }

    uint32_t update(const Bytes& image, std::vector<unsigned long>* progress) {
        return COSAPI_FPModule_UpdateCOS(ctx_, &settings_, image.data(), image.size(), Record, progress);
    }
    uint32_t download(const std::string& image, std::vector<unsigned long>* progress) {
        return COSAPI_FPModule_DownloadCOS(ctx_, &settings_, reinterpret_cast<const uint8_t*>(image.data()),
                                           image.size(), Record, progress);
    }

    h634sim::H634Loader loader_;
};

TEST_F(H634Loader, StateWordFromTheLoaderQuery) {
    loader_.setStateWord(0x11223344);
    _COSAPI_DevInfo info{};
    ASSERT_EQ(COSAPI_GetDeviceInfo(ctx_, &settings_, 0, &info), OK);
    EXPECT_EQ(info.stateWord, 0x11223344u);
    EXPECT_EQ(loader_.queries(), 1u);
    EXPECT_EQ(COSAPI_GetDeviceInfo(ctx_, &settings_, 0x8, &info), NOT_SUPPORTED);
    EXPECT_EQ(loader_.queries(), 1u);
    loader_.statusNext(0x01);
    EXPECT_NE(COSAPI_GetDeviceInfo(ctx_, &settings_, 0x10, &info), OK);
}

struct ResumeCase {
    const char* name;
    uint16_t written;
    uint32_t rc;
    std::vector<uint8_t> sentCommands;
    std::vector<unsigned long> progress;
};

const ResumeCase kResumes[] = {
    {"FromTheStart", 0, OK, {0x50, 0x51, 0x52}, {0, 33, 66, 100}},
    {"AfterTwoFrames", 2, OK, {0x52}, {0, 33, 66, 100}},
    {"AllWritten", 3, OK, {}, {0, 33, 66, 100}},
    {"MoreThanTheImageHolds", 4, ARGUMENTBAD, {}, {0, 33, 66, 100}},
};

TEST_F(H634Loader, FrameImageResumesAfterWhatTheLoaderHolds) {
    for (const ResumeCase& c : kResumes) {
        loader_.setFramesWritten(c.written);
        const size_t before = loader_.frames().size();
        std::vector<unsigned long> progress;
        EXPECT_EQ(update(ThreeFrames(), &progress), c.rc) << c.name;
        EXPECT_EQ(progress, c.progress) << c.name;
        const std::vector<Bytes> frames = loader_.frames();
        std::vector<uint8_t> commands;
        for (size_t i = before; i < frames.size(); ++i) commands.push_back(frames[i].front());
        EXPECT_EQ(commands, c.sentCommands) << c.name;
    }
    // Each frame goes as a module command with its data.
    ASSERT_FALSE(loader_.frames().empty());
    EXPECT_EQ(loader_.frames().front(), (Bytes{0x50, 0x01, 0x02}));
}

TEST_F(H634Loader, FrameImageFaults) {
    std::vector<unsigned long> progress;
    // A frame that reaches past the image's end is refused before it is sent.
    Bytes cut = ThreeFrames();
    cut.pop_back();
    EXPECT_EQ(update(cut, &progress), ARGUMENTBAD);
    EXPECT_EQ(loader_.frames().size(), 2u);
    // A frame whose length names no command byte.
    Bytes empty = {0xEF, 0x01, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x00, 0x12, 0x34};
    EXPECT_EQ(update(empty, &progress), ARGUMENTBAD);
    // The loader's refusal of a frame ends the download with its status.
    loader_.setFramesWritten(0);
    loader_.refuseNextImageFrame(0x01);
    const size_t before = loader_.frames().size();
    EXPECT_NE(update(ThreeFrames(), &progress), OK);
    EXPECT_EQ(loader_.frames().size(), before);
    // A refused count query ends it before any frame.
    loader_.statusNext(0x01);
    EXPECT_NE(update(ThreeFrames(), &progress), OK);
    EXPECT_EQ(loader_.frames().size(), before);
}

// A frame with L = 1 is a command without data: it goes as the command byte
// alone, and the frames after it follow.
TEST_F(H634Loader, FrameWithoutDataIsSentAsItsCommandAlone) {
    Bytes image;
    for (const Bytes& f : {ImageFrame(0x50, {0x01, 0x02}), ImageFrame(0x53, {}), ImageFrame(0x52, {0x05, 0x06})}) {
        image.insert(image.end(), f.begin(), f.end());
    }
    ASSERT_EQ(image.size(), 37u);
    std::vector<unsigned long> progress;
    ASSERT_EQ(update(image, &progress), OK);
    EXPECT_EQ(loader_.frames(), (std::vector<Bytes>{{0x50, 0x01, 0x02}, {0x53}, {0x52, 0x05, 0x06}}));
    // Frames of 13, 11 and 13 bytes.
    EXPECT_EQ(progress, (std::vector<unsigned long>{0, 35, 64, 100}));
}

TEST_F(H634Loader, LineImageSendsOneCommandPerLine) {
    std::vector<unsigned long> progress;
    ASSERT_EQ(download("U1234\nU5678\n", &progress), OK);
    EXPECT_EQ(loader_.lines(), (std::vector<std::string>{"1234", "5678"}));
    EXPECT_EQ(progress, (std::vector<unsigned long>{0, 50, 100}));
    ASSERT_GE(requests().size(), 2u);
    EXPECT_EQ(requests()[0], Text("U1234\n"));

    // A line that does not open with U ends the image.
    progress.clear();
    ASSERT_EQ(download("UAB\r\nXjunk\nU99\n", &progress), OK);
    EXPECT_EQ(loader_.lines().back(), "AB\r");
    EXPECT_EQ(loader_.lines().size(), 3u);
    EXPECT_EQ(progress.back(), 100u);

    // An empty image reports only the end.
    progress.clear();
    ASSERT_EQ(download("", &progress), OK);
    EXPECT_EQ(progress, (std::vector<unsigned long>{100}));
}

TEST_F(H634Loader, LineImageFaults) {
    std::vector<unsigned long> progress;
    EXPECT_EQ(download("U12", &progress), ARGUMENTBAD);
    EXPECT_TRUE(loader_.lines().empty());
    // The loader's status word is mapped; the download stops there.
    loader_.swNext(0x6A80);
    EXPECT_NE(download("U1\nU2\n", &progress), OK);
    EXPECT_EQ(loader_.lines().size(), 1u);
    // A silent loader.
    settings_.timeout = kReadLimitMs;
    loader_.silentNext();
    EXPECT_EQ(download("U3\n", &progress), DEV_TIMEOUT);
}

TEST_F(H634Loader, SpeedSwitchOnlyTo115200) {
    EXPECT_EQ(COSAPI_SwitchSerialParameter(ctx_, &settings_, 57600, 0, 3, 0, 0), ARGUMENTBAD);
    EXPECT_TRUE(requests().empty());
    ASSERT_EQ(COSAPI_SwitchSerialParameter(ctx_, &settings_, 115200, 0, 3, 0, 0), OK);
    EXPECT_TRUE(loader_.speedSwitched());
    ASSERT_EQ(requests().size(), 1u);
    EXPECT_EQ(requests()[0], Text("U0060115200\n"));

    // The host then changes its own line to match.
    _cosDeviceContext fast = settings_;
    fast.serialSettings.baudRate = 115200;
    ASSERT_EQ(connect(periphery::kSerialH634Loader, &fast), OK);
    termios line{};
    ASSERT_TRUE(port_->lineSettings(&line));
    EXPECT_EQ(periphery::BaudOf(line), 115200u);
    _COSAPI_DevInfo info{};
    EXPECT_EQ(COSAPI_GetDeviceInfo(ctx_, &fast, 0x10, &info), OK);
}

struct SlowLineCase {
    const char* name;
    simtty::Delivery delivery;
    uint32_t rc;
};

// Hex digits trickling in a byte at a time for seconds before the answer.
simtty::Delivery DigitTrickle() { return simtty::Trickled(Text(std::string(20, '0'))); }

// The caller's time-out of each read in the row below, and the pause
// before each byte of a slow line: under half of it, room for a crowded
// machine on either side.
constexpr uint64_t kEachReadMs = 1000;
constexpr int kBytePauseMs = 450;

// "U9000\n" a byte at a time, each a pause after the one before and the
// first a pause after the request: each byte within the caller's time-out,
// the whole line 2.7 s, far past it.
simtty::Delivery PausedBeforeEachByte() {
    simtty::Delivery delivery = simtty::ByteByByte(kBytePauseMs);
    delivery.lateMs = kBytePauseMs;
    return delivery;
}

// The first two bytes at once, the rest only after three times the
// caller's time-out: a byte that does not come within it.
simtty::Delivery StalledAfterTwoBytes() {
    simtty::Delivery delivery;
    delivery.pauseAfter = 2;
    delivery.pauseMs = static_cast<int>(3 * kEachReadMs);
    return delivery;
}

// Each byte of the answer line is a read of its own with the caller's
// time-out: a line whose bytes each come within it is read whole up to its
// line feed, however long it takes in all (digits before the U make a line
// that is then refused); a byte that does not come within it ends the
// command.
TEST_F(H634Loader, EachByteOfTheAnswerLineHasTheCallersTimeOut) {
    const SlowLineCase cases[] = {
        {"DigitTrickle", DigitTrickle(), ARGUMENTBAD},
        {"PausedBeforeEachByte", PausedBeforeEachByte(), OK},
        {"LineStalledAfterTwoBytes", StalledAfterTwoBytes(), DEV_TIMEOUT},
    };
    settings_.timeout = kEachReadMs;
    size_t answers = 0;
    for (const SlowLineCase& c : cases) {
        ASSERT_EQ(connect(periphery::kSerialH634Loader, &settings_), OK);
        device_->deliverNext(c.delivery);
        const auto start = std::chrono::steady_clock::now();
        const uint32_t rc = COSAPI_SwitchSerialParameter(ctx_, &settings_, 115200, 0, 3, 0, 0);
        const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
        EXPECT_EQ(rc, c.rc) << c.name << " after " << took.count() << " ms";
        // The answer is out before the next connection drops what is left.
        ASSERT_TRUE(device_->waitForAnswers(++answers, 10000)) << c.name;
    }
    ASSERT_EQ(connect(periphery::kSerialH634Loader, &settings_), OK);
    EXPECT_EQ(COSAPI_SwitchSerialParameter(ctx_, &settings_, 115200, 0, 3, 0, 0), OK);
}

}  // namespace
