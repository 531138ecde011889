/*
 * Checks that the Bluetooth entry points refuse each call as not supported and leave the caller's
 * outputs alone, first called directly and then through the DeviceIo dispatcher. The two routes
 * differ in one point: a direct connect keeps the caller's transport pointer as it was, while the
 * dispatcher sets the handle to null.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "DeviceIo/BtEWallet.h"
#include "DeviceIo/DeviceIo.h"
#include "DeviceIo/DeviceIoRet.h"

namespace {

// A pattern that no output starts with by chance; if it is still there after the call, nothing was
// stored.
constexpr uint32_t kSentinel = 0xa5a5a5a5;

TEST(Bluetooth, EveryEntryAnswersNotSupportedAndWritesNothing) {
    using EnumFn = uint32_t (*)(void*, char*, uint32_t*, uint32_t*);
    for (EnumFn enumerate : {BtEWallet_EnumDevice_Common_Ex, BtEWallet_EnumDevice_Keyboard_Ex,
                             BtEWallet_EnumDevice_Printer_Ex}) {
        char buffer[16];
        std::memset(buffer, 0x5a, sizeof(buffer));
        uint32_t size = kSentinel;
        uint32_t count = kSentinel;
        EXPECT_EQ(enumerate(nullptr, buffer, &size, &count), 0x8000000Au);
        EXPECT_EQ(size, kSentinel);
        EXPECT_EQ(count, kSentinel);
        EXPECT_EQ(buffer[0], 0x5a);
    }
    for (DeviceIo_ConnectFn connect : {BtEWallet_Connect_Ex, BtEWallet_Connect_Printer_Ex}) {
        // The pointer holds its own address, a unique non-null value, so that storing null would
        // also be noticed.
        void* transport = &transport;
        EXPECT_EQ(connect("AA:BB:CC:DD:EE:FF", nullptr, &transport), DeviceIoRet::CALL_NOT_SUPPORTED);
        EXPECT_EQ(transport, &transport);
    }
    int dummy = 0;
    unsigned char out[4] = {7, 7, 7, 7};
    uint32_t outLen = kSentinel;
    const unsigned char in[2] = {1, 2};
    EXPECT_EQ(BtEWallet_DisConnect_Ex(&dummy, nullptr), DeviceIoRet::CALL_NOT_SUPPORTED);
    EXPECT_EQ(BtEWallet_SendCmd_Ex(&dummy, nullptr, in, 2, out, &outLen), DeviceIoRet::CALL_NOT_SUPPORTED);
    EXPECT_EQ(BtEWallet_Reset_Ex(&dummy, nullptr, out, &outLen), DeviceIoRet::CALL_NOT_SUPPORTED);
    EXPECT_EQ(outLen, kSentinel);
    EXPECT_EQ(out[0], 7);
}

TEST(Bluetooth, DispatcherListsNoBluetoothDevice) {
    // Other rows may list the host's own devices (its serial ports): only
    // the Bluetooth types must be absent.
    uint32_t count = 0;
    // Enumeration takes two calls: with null records it only reports the count, then the count
    // goes in as capacity and comes back as the number of records filled.
    ASSERT_EQ(DeviceIo_EnumDevice_Ex(nullptr, nullptr, &count), DeviceIoRet::OK);
    // The extra record keeps the vector from being empty when no device is found. An empty vector
    // may give a null pointer, which would turn the second call into another count query.
    std::vector<DeviceIoEnumRecord> records(count + 1);
    count = static_cast<uint32_t>(records.size());
    ASSERT_EQ(DeviceIo_EnumDevice_Ex(nullptr, records.data(), &count), DeviceIoRet::OK);
    for (uint32_t i = 0; i < count; ++i) {
        EXPECT_NE(records[i].devType, 15u) << records[i].path;
        EXPECT_NE(records[i].devType, 39u) << records[i].path;
        EXPECT_NE(records[i].devType, 60u) << records[i].path;
    }
}

TEST(Bluetooth, ConnectThroughTheDispatcherIsNotSupported) {
    for (uint32_t type : {15u, 39u, 60u}) {
        DeviceIoEnumRecord record{};
        record.devType = type;
        std::strcpy(record.path, "AA:BB:CC:DD:EE:FF");
        // A non-null marker, so the null found afterwards must have been written by the failed
        // connect.
        DeviceIoHandle* handle = reinterpret_cast<DeviceIoHandle*>(0x1);
        EXPECT_EQ(DeviceIo_Connect_Ex(&record, nullptr, &handle), DeviceIoRet::CALL_NOT_SUPPORTED) << type;
        EXPECT_EQ(handle, nullptr) << type;
    }
}

}  // namespace
