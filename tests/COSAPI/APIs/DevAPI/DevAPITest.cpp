/*
 * Checks what the DevAPI and AuthAPI base classes do when a device class overrides as little as
 * possible. A fake transport is registered as a user device type; its connect and disconnect
 * callbacks count open connections and record the settings they receive. The first two tests open
 * a handle through it and read those globals after DevAPI has set up or closed the device. The
 * globals are shared between tests, so each test has to leave the count at zero and the disconnect
 * result at OK. The other tests use no device and call the default operations with null handles.
 */
#include "APIs/DevAPI/DevAPI.h"

#include <gtest/gtest.h>

#include <cstring>

#include "APIs/AuthAPI/AuthAPI.h"
#include "DeviceIo/DeviceIo.h"
#include "DeviceIo/DeviceIoRet.h"

namespace {

// A device class that overrides nothing but the two operations without default.
class PlainDevAPI : public DevAPI {
public:
    uint32_t getSupportedDevInfo(uint32_t* mask) override {
        *mask = 0;
        return OK;
    }
    uint32_t getDeviceInfo(void*, const _cosDeviceContext*, uint32_t, _COSAPI_DevInfo*) override {
        return NOT_SUPPORTED;
    }
};

// A transport that only counts its connections.
int g_open = 0;
// What fakeDisconnect reports; a test that sets an error here has to put OK back before its last
// close.
uint32_t g_disconnectResult = DeviceIoRet::OK;
const _deviceContext* g_disconnectSettings = nullptr;

uint32_t fakeConnect(const char*, const _cosDeviceContext*, void** transport) {
    // The address of this counter also serves as a non-null transport handle; neither callback
    // reads through it.
    ++g_open;
    *transport = &g_open;
    return DeviceIoRet::OK;
}

uint32_t fakeDisconnect(void*, const _deviceContext* settings) {
    g_disconnectSettings = settings;
    // A refused close returns before the count drops, so g_open still shows the connection and a
    // later call can close it.
    if (g_disconnectResult != DeviceIoRet::OK) {
        return g_disconnectResult;
    }
    --g_open;
    return DeviceIoRet::OK;
}

// Each test that calls openFake deletes this type at its end, so that the next openFake registers
// it afresh.
constexpr _DEV_DEVTYPE kFakeDevType = 0x7FFF0001;

DeviceIoHandle* openFake() {
    // Only connect and disconnect are filled in, because no test here lists devices or sends a
    // command.
    const DevFuncList list{nullptr, fakeConnect, fakeDisconnect, nullptr, nullptr};
    EXPECT_EQ(DeviceIo_AddUserDeviceType(kFakeDevType, &list), DeviceIoRet::OK);
    // The record is filled by hand, as the fake has no enumerate function to supply one;
    // fakeConnect ignores the path.
    DeviceIoEnumRecord record{};
    record.devType = kFakeDevType;
    std::strcpy(record.path, "fake");
    DeviceIoHandle* handle = nullptr;
    EXPECT_EQ(DeviceIo_Connect_Ex(&record, nullptr, &handle), DeviceIoRet::OK);
    return handle;
}

TEST(DevAPI, SetUpSucceedsAndTearDownClosesTheTransport) {
    PlainDevAPI api;
    DeviceIoHandle* handle = openFake();
    ASSERT_NE(handle, nullptr);
    ASSERT_EQ(g_open, 1);
    const uint8_t name[512] = "fake";
    EXPECT_EQ(api.initdevice(handle, nullptr, name, sizeof(name)), OK);
    _cosDeviceContext settings{};
    EXPECT_EQ(api.uninitdevice(handle, &settings), OK);
    EXPECT_EQ(g_open, 0);
    // Comparing addresses shows that uninitdevice hands the caller's settings pointer on to the
    // transport unchanged.
    EXPECT_EQ(g_disconnectSettings, &settings);
    DeviceIo_DeleteUserDeviceType(kFakeDevType);
}

TEST(DevAPI, FailedCloseIsConvertedAndLeavesTheConnection) {
    PlainDevAPI api;
    DeviceIoHandle* handle = openFake();
    // The transport's busy code has to come back as the library's own DEV_BUSY. The handle must
    // survive the failed close, because the same handle is closed again below once the transport
    // agrees.
    g_disconnectResult = DeviceIoRet::DEV_BUSY;
    EXPECT_EQ(api.uninitdevice(handle, nullptr), DEV_BUSY);
    EXPECT_EQ(g_open, 1);
    g_disconnectResult = DeviceIoRet::OK;
    EXPECT_EQ(api.uninitdevice(handle, nullptr), OK);
    EXPECT_EQ(g_open, 0);
    EXPECT_EQ(api.uninitdevice(nullptr, nullptr), ARGUMENTBAD);
    DeviceIo_DeleteUserDeviceType(kFakeDevType);
}

TEST(DevAPI, OtherOperationsDefaultToNotSupported) {
    PlainDevAPI api;
    uint8_t byte = 0;
    size_t n = 0;
    // The null handles and buffers are deliberate: a default answers NOT_SUPPORTED without judging
    // its arguments, so ARGUMENTBAD would be a failure here.
    EXPECT_EQ(api.formatDevice(nullptr, nullptr, 0, nullptr, 0), NOT_SUPPORTED);
    EXPECT_EQ(api.signWithSM2(nullptr, nullptr, nullptr, 0, nullptr, &n), NOT_SUPPORTED);
    EXPECT_EQ(api.clearCOS(nullptr, nullptr), NOT_SUPPORTED);
    EXPECT_EQ(api.downloadCOS(nullptr, nullptr, nullptr, 0, nullptr, nullptr), NOT_SUPPORTED);
    EXPECT_EQ(api.updateCOS(nullptr, nullptr, nullptr, 0, nullptr, nullptr, COS_TARGET_FPMODULE), NOT_SUPPORTED);
    EXPECT_EQ(api.toLoader(nullptr, nullptr, 0, 0, COS_TARGET_FPMODULE), NOT_SUPPORTED);
    EXPECT_EQ(api.getChallenge(nullptr, nullptr, &byte, &n), NOT_SUPPORTED);
    EXPECT_EQ(api.externalAuth(nullptr, nullptr, 1), NOT_SUPPORTED);
    EXPECT_EQ(api.writeISO(nullptr, nullptr, 0, nullptr, 0), NOT_SUPPORTED);
    EXPECT_EQ(api.readISO(nullptr, nullptr, 0, nullptr, &n), NOT_SUPPORTED);
    EXPECT_EQ(api.writeSN(nullptr, nullptr, nullptr, 0), NOT_SUPPORTED);
    EXPECT_EQ(api.switchSerialParameter(nullptr, nullptr, 115200, 0, 0, 0, 0), NOT_SUPPORTED);
    EXPECT_EQ(api.setCommCryptKey(nullptr, nullptr, nullptr, 0), NOT_SUPPORTED);
    EXPECT_EQ(api.importCommCryptKey(nullptr, nullptr, nullptr, 0), NOT_SUPPORTED);
    EXPECT_EQ(api.sendCommand(nullptr, nullptr, nullptr, 0, nullptr, &n), NOT_SUPPORTED);
    EXPECT_EQ(api.sendCommandEx(nullptr, nullptr, kCmdSetModule, nullptr, 0, nullptr, &n), NOT_SUPPORTED);
    EXPECT_EQ(api.shuffle(nullptr, nullptr), NOT_SUPPORTED);
    EXPECT_EQ(api.setUSBSelectiveSuspend(nullptr, nullptr, 100), NOT_SUPPORTED);
}

TEST(AuthAPI, OperationsDefaultToNotSupported) {
    AuthAPI api;
    uint8_t state = 0;
    size_t count = 0;
    EXPECT_EQ(api.initPIN(nullptr, nullptr, 1, nullptr, 0), NOT_SUPPORTED);
    EXPECT_EQ(api.verifyPIN(nullptr, nullptr, 1, nullptr, 0), NOT_SUPPORTED);
    EXPECT_EQ(api.changePIN(nullptr, nullptr, 1, nullptr, 0, nullptr, 0), NOT_SUPPORTED);
    EXPECT_EQ(api.reloadPIN(nullptr, nullptr, 1, nullptr, 0, 0, nullptr, 0), NOT_SUPPORTED);
    EXPECT_EQ(api.getRetryCount(nullptr, nullptr, 1, &count), NOT_SUPPORTED);
    EXPECT_EQ(api.getPINInitState(nullptr, nullptr, 1, &state), NOT_SUPPORTED);
    EXPECT_EQ(api.clearPINState(nullptr, nullptr, 1), NOT_SUPPORTED);
    EXPECT_EQ(api.getPINVerifyState(nullptr, nullptr, 1, &state), NOT_SUPPORTED);
}

}  // namespace
