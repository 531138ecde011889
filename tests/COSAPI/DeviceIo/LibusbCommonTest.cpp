// The helpers the libusb transports share: device names and the libusb code
// table in each transport's column.
#include <gtest/gtest.h>

#include "DeviceIo/DeviceIoRet.h"
#include "DeviceIo/LibusbCommon.h"

namespace {

using namespace DeviceIoRet;

TEST(LibusbCommon, NamesAreBusAddressAndInterfaceInLowerCaseHex) {
    EXPECT_EQ(LibusbCommon_Path(3, 7, 0), "0003:0007:00");
    EXPECT_EQ(LibusbCommon_Path(0xff, 0x7f, 0x1a), "00ff:007f:1a");
    EXPECT_EQ(LibusbCommon_Path(1, 2, 3).size(), kLibusbPathLength);
}

TEST(LibusbCommon, CodeTableColumns) {
    const struct {
        int libusb;
        uint32_t vendor, hid, ccid, disk;
    } rows[] = {
        {LIBUSB_SUCCESS, OK, OK, OK, OK},
        {LIBUSB_ERROR_IO, COMMUNICATE_FAIL, COMMUNICATE_FAIL, COMMUNICATE_FAIL, COMMUNICATE_FAIL},
        {LIBUSB_ERROR_INVALID_PARAM, ARGUMENTBAD, ARGUMENTBAD, ARGUMENTBAD, ARGUMENTBAD},
        {LIBUSB_ERROR_ACCESS, PERMISSION_INVALID, PERMISSION_INVALID, PERMISSION_INVALID, PERMISSION_INVALID},
        {LIBUSB_ERROR_NO_DEVICE, COMMUNICATE_FAIL, UNKOWN, UNKOWN, UNKOWN},
        {LIBUSB_ERROR_NOT_FOUND, COMMUNICATE_FAIL, COMMUNICATE_FAIL, UNKOWN, UNKOWN},
        {LIBUSB_ERROR_BUSY, DEV_BUSY, DEV_BUSY, DEV_BUSY, DEV_BUSY},
        {LIBUSB_ERROR_TIMEOUT, TIMEOUT, TIMEOUT, TIMEOUT, TIMEOUT},
        {LIBUSB_ERROR_OVERFLOW, UNKOWN, UNKOWN, UNKOWN, UNKOWN},
        {LIBUSB_ERROR_PIPE, COMMUNICATE_FAIL, UNKOWN, UNKOWN, UNKOWN},
        {LIBUSB_ERROR_INTERRUPTED, COMMUNICATE_FAIL, COMMUNICATE_FAIL, DEV_COMMUNICATE_INTER, COMMUNICATE_FAIL},
        {LIBUSB_ERROR_NO_MEM, HOST_MEMORY, HOST_MEMORY, HOST_MEMORY, HOST_MEMORY},
        {LIBUSB_ERROR_NOT_SUPPORTED, CALL_NOT_SUPPORTED, CALL_NOT_SUPPORTED, CALL_NOT_SUPPORTED, CALL_NOT_SUPPORTED},
        {LIBUSB_ERROR_OTHER, UNKOWN, UNKOWN, UNKOWN, UNKOWN},
        {-42, UNKOWN, UNKOWN, UNKOWN, UNKOWN},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(LibusbCommon_RetConvert(row.libusb, LibusbColumn::VendorClass), row.vendor) << row.libusb;
        EXPECT_EQ(LibusbCommon_RetConvert(row.libusb, LibusbColumn::Hid), row.hid) << row.libusb;
        EXPECT_EQ(LibusbCommon_RetConvert(row.libusb, LibusbColumn::Ccid), row.ccid) << row.libusb;
        EXPECT_EQ(LibusbCommon_RetConvert(row.libusb, LibusbColumn::Disk), row.disk) << row.libusb;
    }
}

// What an interrupt endpoint holds reaches the host within one polling
// period as Linux schedules it: at full and low speed bInterval frames of
// 1 ms (0 read as 10) rounded down to a power of two of at most 128 frames,
// from high speed up 2^(bInterval-1) microframes of 125 us (0 read as 8 ms,
// above 16 read as a full-speed value, exponent fls(bInterval x 8)), the
// longer of both at a speed libusb does not know; in whole milliseconds
// rounded up. What an interrupt IN endpoint holds is read for one period
// and 1 ms of room for the host's first poll.
TEST(LibusbCommon, PollIntervalsFollowTheBusSpeed) {
    const struct {
        int speed;
        uint8_t bInterval;
        uint32_t us;
        unsigned int ms;
    } cases[] = {
        {LIBUSB_SPEED_FULL, 1, 1000, 1},           {LIBUSB_SPEED_FULL, 2, 2000, 2},
        {LIBUSB_SPEED_FULL, 3, 2000, 2},           {LIBUSB_SPEED_FULL, 10, 8000, 8},
        {LIBUSB_SPEED_FULL, 127, 64000, 64},       {LIBUSB_SPEED_FULL, 128, 128000, 128},
        {LIBUSB_SPEED_FULL, 129, 128000, 128},     {LIBUSB_SPEED_FULL, 255, 128000, 128},
        {LIBUSB_SPEED_FULL, 0, 8000, 8},           {LIBUSB_SPEED_LOW, 1, 1000, 1},
        {LIBUSB_SPEED_LOW, 10, 8000, 8},           {LIBUSB_SPEED_LOW, 16, 16000, 16},
        {LIBUSB_SPEED_LOW, 255, 128000, 128},      {LIBUSB_SPEED_LOW, 0, 8000, 8},
        {LIBUSB_SPEED_HIGH, 1, 125, 1},            {LIBUSB_SPEED_HIGH, 2, 250, 1},
        {LIBUSB_SPEED_HIGH, 4, 1000, 1},           {LIBUSB_SPEED_HIGH, 5, 2000, 2},
        {LIBUSB_SPEED_HIGH, 7, 8000, 8},           {LIBUSB_SPEED_SUPER, 8, 16000, 16},
        {LIBUSB_SPEED_HIGH, 13, 512000, 512},      {LIBUSB_SPEED_HIGH, 16, 4096000, 4096},
        {LIBUSB_SPEED_HIGH, 0, 8000, 8},           {LIBUSB_SPEED_SUPER_PLUS, 0, 8000, 8},
        {LIBUSB_SPEED_HIGH, 17, 16000, 16},        {LIBUSB_SPEED_HIGH, 32, 32000, 32},
        {LIBUSB_SPEED_HIGH, 200, 128000, 128},     {LIBUSB_SPEED_HIGH, 255, 128000, 128},
        {LIBUSB_SPEED_UNKNOWN, 8, 16000, 16},      {LIBUSB_SPEED_UNKNOWN, 4, 4000, 4},
        {LIBUSB_SPEED_UNKNOWN, 3, 2000, 2},        {LIBUSB_SPEED_UNKNOWN, 10, 64000, 64},
        {LIBUSB_SPEED_UNKNOWN, 0, 8000, 8},        {LIBUSB_SPEED_UNKNOWN, 255, 128000, 128},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(LibusbCommon_PollPeriodUs(c.speed, c.bInterval), c.us)
            << "speed " << c.speed << ", bInterval " << int(c.bInterval);
        EXPECT_EQ(LibusbCommon_PollIntervalMs(c.speed, c.bInterval), c.ms)
            << "speed " << c.speed << ", bInterval " << int(c.bInterval);
        EXPECT_EQ(LibusbCommon_InterruptReadyMs(c.speed, c.bInterval), c.ms + 1)
            << "speed " << c.speed << ", bInterval " << int(c.bInterval);
    }
}

}  // namespace
