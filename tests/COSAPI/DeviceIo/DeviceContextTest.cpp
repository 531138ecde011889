/*
 * Pins the byte layout of the device context and its serial settings through member offsets, and
 * checks that a global atomic switch starts at zero and needs no lock.
 */
#include <gtest/gtest.h>

#include <cstddef>
#include <type_traits>

#include "DeviceIo/DeviceContext.h"

namespace {

TEST(DeviceContext, FieldsInTheStatedOrder) {
    const size_t offsets[] = {
        offsetof(_cosDeviceContext, mode),          offsetof(_cosDeviceContext, operation),
        offsetof(_cosDeviceContext, operationParam), offsetof(_cosDeviceContext, reservedByte1),
        offsetof(_cosDeviceContext, serialSettings), offsetof(_cosDeviceContext, timeoutValid),
        offsetof(_cosDeviceContext, timeout),        offsetof(_cosDeviceContext, reservedByte2),
        offsetof(_cosDeviceContext, lunValid),       offsetof(_cosDeviceContext, lun),
    };
    // Only the order is checked, so padding between fields passes; a failure names the later of
    // the pair, e.g. "field 3" when reservedByte1 does not come after operationParam.
    for (size_t i = 1; i < std::size(offsets); ++i) EXPECT_LT(offsets[i - 1], offsets[i]) << "field " << i;

    // Exact offsets here: baudRate has bytes 0 to 3, and the next three fields have one byte each,
    // at 4, 5 and 6.
    EXPECT_EQ(offsetof(SerialPortSettings, baudRate), 0u);
    EXPECT_EQ(offsetof(SerialPortSettings, flowControl), 4u);
    EXPECT_EQ(offsetof(SerialPortSettings, dataBits), 5u);
    EXPECT_EQ(offsetof(SerialPortSettings, parity), 6u);
    EXPECT_EQ(offsetof(SerialPortSettings, stopBits), 7u);
    // The extra parentheses keep the macro from splitting its argument at the template's comma.
    EXPECT_TRUE((std::is_same_v<_cosDeviceContext, _deviceContext>));
}

TEST(DeviceContext, TraceSwitchIsAtomicAndOffAtStart) {
    // Holds only while nothing run earlier in the same process has stored another value.
    EXPECT_EQ(g_COSAPI_LibConfigure.load(), 0);
    EXPECT_TRUE(g_COSAPI_LibConfigure.is_always_lock_free);
}

}  // namespace
