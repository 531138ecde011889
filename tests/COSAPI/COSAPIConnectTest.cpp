// Enumeration and connection through a fake transport registered as a user
// device type of the transport catalogue, below the real dispatch.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "COSAPI.h"
#include "COSAPI_Inner.h"
#include "COSInstance.h"
#include "DeviceIo/DeviceIo.h"
#include "DeviceIo/DeviceIoRet.h"
#include "FakeFamilies.h"

namespace {

// Device types the catalogue has no row for, each with the COS types the
// factory offers for it.
constexpr _DEV_DEVTYPE kModuleDevType = 88;   // COS types 129 and 130
constexpr _DEV_DEVTYPE kNoCoreDevType = 14;   // COS type 10, which has no core
constexpr _DEV_DEVTYPE kUnlistedDevType = 102;  // no COS list at all
// The second COS type offered for device type 88. Tests that need a core register a fake one under
// it, and connecting with it ends in the fake transport's connect.
constexpr _COSAPI_COSTYPE kModuleCOSType = 130;

// Marks the names that come from the fake transport. fakeElements filters on it, so a path without
// this prefix would not be recognised among the devices of the host.
const char* const kPathPrefix = "fake-transport/";

// The far side of the fake transport: the devices it lists per device type,
// and the connections it holds open.
struct FakeTransport {
    // Looked up with operator[], so a device type no test filled simply lists nothing.
    std::map<_DEV_DEVTYPE, std::vector<std::string>> devices;
    // Holds paths, not handles: two connections to the same path would be one entry.
    std::set<std::string> open;
    int connects = 0;
    int disconnects = 0;
    // Any value but OK makes connect return it before a connection is opened.
    uint32_t connectResult = DeviceIoRet::OK;
    int disconnectFailures = 0;  // the next n DisConnect calls fail
    std::string lastConnectPath;
    // A copy by value, so it can be checked after the caller's settings are gone. Null settings
    // are recorded as a zeroed struct.
    _cosDeviceContext lastConnectSettings{};
};

// Global because connect and disconnect are plain functions with no parameter that could carry a
// test object. SetUp replaces it, so nothing carries over between tests.
FakeTransport g_transport;

// Writes the paths one after the other, each with its terminator, and closes the list with one
// more zero. For "fake-transport/a" and "fake-transport/b" that is 17 + 17 + 1, so *size becomes
// 35 and *count 2.
uint32_t enumerate(_DEV_DEVTYPE devType, char* paths, uint32_t* size, uint32_t* count) {
    uint32_t used = 0;
    uint32_t n = 0;
    for (const std::string& path : g_transport.devices[devType]) {
        std::memcpy(paths + used, path.c_str(), path.size() + 1);
        used += static_cast<uint32_t>(path.size()) + 1;
        ++n;
    }
    // With no devices this is the one byte written: *size is 1 and *count 0.
    paths[used++] = '\0';
    *size = used;
    *count = n;
    return DeviceIoRet::OK;
}

// The callback's signature does not tell which device type is being listed, so the type is fixed
// at compile time and each one gets a function of its own.
template <_DEV_DEVTYPE devType>
uint32_t enumerateType(void*, char* paths, uint32_t* size, uint32_t* count) {
    return enumerate(devType, paths, size, count);
}

// Counts the call and notes its arguments before looking at connectResult, so a failing connect is
// recorded as well.
uint32_t connect(const char* path, const _cosDeviceContext* settings, void** transport) {
    ++g_transport.connects;
    g_transport.lastConnectPath = path;
    g_transport.lastConnectSettings = settings != nullptr ? *settings : _cosDeviceContext{};
    if (g_transport.connectResult != DeviceIoRet::OK) {
        return g_transport.connectResult;
    }
    // The connection handed out is a heap string holding the path. It lives until disconnect gets
    // the same pointer back, reads the path from it and deletes it.
    auto* connection = new std::string(path);
    g_transport.open.insert(*connection);
    *transport = connection;
    return DeviceIoRet::OK;
}

// A failing call is counted too but leaves the connection open and its string alive, so a second
// call with the same pointer can still succeed.
uint32_t disconnect(void* transport, const _deviceContext*) {
    ++g_transport.disconnects;
    if (g_transport.disconnectFailures > 0) {
        --g_transport.disconnectFailures;
        return DeviceIoRet::DEV_BUSY;
    }
    auto* connection = static_cast<std::string*>(transport);
    // The path is read out of the string here, so this has to come before the delete.
    g_transport.open.erase(*connection);
    delete connection;
    return DeviceIoRet::OK;
}

// Only the listing differs per device type. Connect and disconnect are shared, so the counters in
// g_transport add up the calls of all three types.
template <_DEV_DEVTYPE devType>
DevFuncList functionList() {
    return DevFuncList{enumerateType<devType>, connect, disconnect, nullptr, nullptr};
}

class COSAPIConnect : public ::testing::Test {
protected:
    // Clears the state left by an earlier test, then counts the devices of the host, and only then
    // registers the fake types. An assertion that fails here skips the test body, but TearDown
    // still runs.
    void SetUp() override {
        g_transport = FakeTransport{};
        fakes::reset();
        // Must come before the registration: the tests expect baseline_.size() plus the elements
        // of their own fake devices. This holds as long as the devices of the host do not change
        // during a test.
        baseline_ = enumerateAll();
        const DevFuncList lists[] = {functionList<kModuleDevType>(), functionList<kNoCoreDevType>(),
                                     functionList<kUnlistedDevType>()};
        const _DEV_DEVTYPE types[] = {kModuleDevType, kNoCoreDevType, kUnlistedDevType};
        for (int i = 0; i < 3; ++i) {
            ASSERT_EQ(DeviceIo_AddUserDeviceType(types[i], &lists[i]), DeviceIoRet::OK);
        }
    }

    void TearDown() override {
        for (_DEV_DEVTYPE type : {kModuleDevType, kNoCoreDevType, kUnlistedDevType}) {
            DeviceIo_DeleteUserDeviceType(type);
        }
        // Makes every test of this fixture a check for connections left open, including those that
        // expect a failure.
        EXPECT_TRUE(g_transport.open.empty()) << "a connection was left open";
        fakes::reset();
    }

    // Asks for the count first and then for the elements. It uses EXPECT because the fatal ASSERT
    // forms cannot be used in a function that returns a value.
    static std::vector<_COSAPI_ENUM_ELEMENT> enumerateAll() {
        size_t count = 0;
        EXPECT_EQ(COSAPI_EnumDevice(nullptr, nullptr, &count), OK);
        // One element more than needed keeps the vector non-empty. With no device at all, data()
        // could otherwise be null, and the second call would be a mere count query.
        std::vector<_COSAPI_ENUM_ELEMENT> elements(count + 1);
        size_t capacity = elements.size();
        EXPECT_EQ(COSAPI_EnumDevice(nullptr, elements.data(), &capacity), OK);
        // The second call has replaced the capacity with the number of elements written, so the
        // spare one is cut off here.
        elements.resize(capacity);
        return elements;
    }

    // The elements the fake transport contributed, as "COS type:name".
    static std::vector<std::string> fakeElements(const std::vector<_COSAPI_ENUM_ELEMENT>& elements) {
        std::vector<std::string> mine;
        for (const auto& element : elements) {
            if (std::strncmp(element.devName, kPathPrefix, std::strlen(kPathPrefix)) == 0) {
                mine.push_back(std::to_string(element.cosType) + ":" + element.devName);
            }
        }
        return mine;
    }

    // The struct starts zeroed and at most size - 1 bytes are copied, so the name is always
    // terminated; a longer one would be cut.
    static _COSAPI_ENUM_ELEMENT element(_COSAPI_COSTYPE cosType, const std::string& name) {
        _COSAPI_ENUM_ELEMENT e{};
        e.cosType = cosType;
        std::strncpy(e.devName, name.c_str(), sizeof(e.devName) - 1);
        return e;
    }

    std::vector<_COSAPI_ENUM_ELEMENT> baseline_;
};

TEST_F(COSAPIConnect, NoDeviceGivesZero) {
    // A start value other than zero shows that the call overwrites the count rather than leaving
    // it alone or adding to it.
    size_t count = 7;
    ASSERT_EQ(COSAPI_EnumDevice(nullptr, nullptr, &count), OK);
    EXPECT_EQ(count, baseline_.size());
    EXPECT_TRUE(fakeElements(enumerateAll()).empty());
}

TEST_F(COSAPIConnect, OneElementPerCOSTypeInListOrder) {
    g_transport.devices[kModuleDevType] = {"fake-transport/a", "fake-transport/b"};
    g_transport.devices[kNoCoreDevType] = {"fake-transport/c"};
    const auto elements = enumerateAll();
    // Devices a and b give two elements each, for COS types 129 and 130, and c gives one for type
    // 10: 2 * 2 + 1 = 5.
    EXPECT_EQ(elements.size(), baseline_.size() + 5);
    // The elements are grouped by device, with the COS types of a device in list order. The
    // devices of type 88 precede that of type 14, as in SetUp.
    const std::vector<std::string> expected = {"129:fake-transport/a", "130:fake-transport/a", "129:fake-transport/b",
                                               "130:fake-transport/b", "10:fake-transport/c"};
    EXPECT_EQ(fakeElements(elements), expected);
    // The whole 512-byte name is copied: zero after the text.
    for (const auto& e : elements) {
        if (std::strncmp(e.devName, kPathPrefix, std::strlen(kPathPrefix)) == 0) {
            const size_t length = std::strlen(e.devName);
            for (size_t i = length; i < sizeof(e.devName); ++i) {
                ASSERT_EQ(e.devName[i], '\0');
            }
        }
    }
}

// The unlisted device adds no element and no error, and the enumeration still delivers the two
// elements of the module.
TEST_F(COSAPIConnect, DeviceTypeWithoutCOSListIsSkipped) {
    g_transport.devices[kUnlistedDevType] = {"fake-transport/unlisted"};
    g_transport.devices[kModuleDevType] = {"fake-transport/a"};
    const auto elements = enumerateAll();
    EXPECT_EQ(elements.size(), baseline_.size() + 2);
    EXPECT_EQ(fakeElements(elements), (std::vector<std::string>{"129:fake-transport/a", "130:fake-transport/a"}));
}

TEST_F(COSAPIConnect, ShortArrayGetsTheNeededCountAndStaysUntouched) {
    g_transport.devices[kModuleDevType] = {"fake-transport/a"};
    g_transport.devices[kNoCoreDevType] = {"fake-transport/c"};
    // Two elements for the module's device and one for the other.
    const size_t needed = baseline_.size() + 3;

    // The array really has room for all elements; only the count passed below claims one less. A
    // write that should not happen thus stays inside the vector and is found by the byte check.
    std::vector<_COSAPI_ENUM_ELEMENT> elements(needed);
    std::memset(elements.data(), 0x5A, elements.size() * sizeof(elements[0]));
    size_t count = needed - 1;
    EXPECT_EQ(COSAPI_EnumDevice(nullptr, elements.data(), &count), BUFFER_TOO_SMALL);
    EXPECT_EQ(count, needed);
    const auto* bytes = reinterpret_cast<const uint8_t*>(elements.data());
    for (size_t i = 0; i < elements.size() * sizeof(elements[0]); ++i) {
        ASSERT_EQ(bytes[i], 0x5A);
    }

    // Without an array only the count, whatever *count held.
    count = 0;
    EXPECT_EQ(COSAPI_EnumDevice(nullptr, nullptr, &count), OK);
    EXPECT_EQ(count, needed);
    count = 1000;
    EXPECT_EQ(COSAPI_EnumDevice(nullptr, nullptr, &count), OK);
    EXPECT_EQ(count, needed);
}

TEST_F(COSAPIConnect, NullCountIsRefused) {
    _COSAPI_ENUM_ELEMENT elements[4];
    EXPECT_EQ(COSAPI_EnumDevice(nullptr, elements, nullptr), ARGUMENTBAD);
    EXPECT_EQ(COSAPI_EnumDevice(nullptr, nullptr, nullptr), ARGUMENTBAD);
}

// Null pointers are refused first. COS types 2 and 209 then fail for want of a device type, before
// the transport is asked, which is why connects stays 0.
TEST_F(COSAPIConnect, ConnectRefusesBadArgumentsAndUnknownCOSTypes) {
    _COSAPIContext* ctx = nullptr;
    const auto e = element(2, "fake-transport/a");
    EXPECT_EQ(COSAPI_Connect(nullptr, nullptr, &ctx), ARGUMENTBAD);
    EXPECT_EQ(COSAPI_Connect(&e, nullptr, nullptr), ARGUMENTBAD);
    EXPECT_EQ(COSAPI_Connect(&e, nullptr, &ctx), DEV_TYPE_UNSUPPORT);
    const auto beyond = element(209, "fake-transport/a");
    EXPECT_EQ(COSAPI_Connect(&beyond, nullptr, &ctx), DEV_TYPE_UNSUPPORT);
    EXPECT_EQ(ctx, nullptr);
    EXPECT_EQ(g_transport.connects, 0);
}

TEST_F(COSAPIConnect, COSTypeWithoutCoreClosesTheTransportAgain) {
    g_transport.devices[kNoCoreDevType] = {"fake-transport/c"};
    // A marker that is never dereferenced. Unlike null, it tells an output left alone from one
    // that was set to null.
    auto* const untouched = reinterpret_cast<_COSAPIContext*>(0x10);
    _COSAPIContext* ctx = untouched;
    const auto e = element(10, "fake-transport/c");
    EXPECT_EQ(COSAPI_Connect(&e, nullptr, &ctx), NOT_SUPPORTED);
    EXPECT_EQ(ctx, untouched);
    // The transport is opened before the core is looked up, so the refusal comes with one connect
    // and one matching disconnect.
    EXPECT_EQ(g_transport.connects, 1);
    EXPECT_EQ(g_transport.disconnects, 1);
    EXPECT_EQ(g_transport.lastConnectPath, "fake-transport/c");
}

TEST_F(COSAPIConnect, NameWithoutTerminatorReachesNoTransport) {
    // With a core registered for this type, the name is the one thing left that can make the call
    // fail.
    fakes::FakeCoreRegistration registration(kModuleCOSType);
    _COSAPI_ENUM_ELEMENT e{};
    e.cosType = kModuleCOSType;
    std::memset(e.devName, 'x', sizeof(e.devName));
    _COSAPIContext* ctx = nullptr;
    EXPECT_EQ(COSAPI_Connect(&e, nullptr, &ctx), DEVNAME_TOO_LONG);
    EXPECT_EQ(ctx, nullptr);
    EXPECT_EQ(g_transport.connects, 0);
}

// The transport's CONNECT_FAIL has to come back as the library's own code of that name. Nothing
// was opened, so no disconnect may follow.
TEST_F(COSAPIConnect, TransportFailureIsConverted) {
    g_transport.connectResult = DeviceIoRet::CONNECT_FAIL;
    _COSAPIContext* ctx = nullptr;
    const auto e = element(kModuleCOSType, "fake-transport/a");
    EXPECT_EQ(COSAPI_Connect(&e, nullptr, &ctx), CONNECT_FAIL);
    EXPECT_EQ(ctx, nullptr);
    EXPECT_EQ(g_transport.disconnects, 0);
}

TEST_F(COSAPIConnect, ConnectBuildsTheDeviceAndDisconnectClosesIt) {
    fakes::FakeCoreRegistration registration(kModuleCOSType);
    _cosDeviceContext settings{};
    settings.timeoutValid = 1;
    settings.timeout = 1234;
    settings.serialSettings.baudRate = 57600;

    _COSAPIContext* ctx = nullptr;
    const auto e = element(kModuleCOSType, "fake-transport/a");
    ASSERT_EQ(COSAPI_Connect(&e, &settings, &ctx), OK);
    ASSERT_NE(ctx, nullptr);
    EXPECT_EQ(ctx->cosType, kModuleCOSType);
    EXPECT_EQ(fakes::FakeCore::lastCOSType, kModuleCOSType);
    ASSERT_NE(ctx->instance, nullptr);
    EXPECT_NE(ctx->instance->devAPI(), nullptr);
    EXPECT_EQ(g_transport.open, std::set<std::string>{"fake-transport/a"});
    EXPECT_EQ(g_transport.lastConnectSettings.timeout, 1234u);
    EXPECT_EQ(g_transport.lastConnectSettings.serialSettings.baudRate, 57600u);

    // Set-up got the device name in full and a copy of the settings.
    EXPECT_EQ(fakes::FakeDevAPI::initCalls, 1);
    EXPECT_EQ(fakes::FakeDevAPI::initName, "fake-transport/a");
    EXPECT_EQ(fakes::FakeDevAPI::initLength, 512u);
    EXPECT_NE(fakes::FakeDevAPI::initSettingsPointer, &settings);
    EXPECT_EQ(fakes::FakeDevAPI::initSettings.timeout, 1234u);

    _COSAPI_DevInfo info;
    ASSERT_EQ(COSAPI_GetDeviceInfo(ctx, nullptr, kDevInfoCOSType | kDevInfoSerialNumber, &info), OK);
    EXPECT_EQ(info.cosType, kModuleCOSType);
    EXPECT_STREQ(info.serialNumber, "SN-FAKE");

    EXPECT_EQ(COSAPI_DisConnect(ctx, nullptr), OK);
    EXPECT_TRUE(g_transport.open.empty());
    EXPECT_EQ(g_transport.disconnects, 1);
    // The bundle went with the context, exchange first.
    ASSERT_FALSE(fakes::destroyed().empty());
    // The same order as in FailedSetUpLeavesNothingBehind, where "core" is entry 0 and "base"
    // entry 1.
    EXPECT_EQ(fakes::destroyed()[1], "base");
}

// Here the transport and the bundle are in place when set-up fails. The device's own code is
// returned, the caller's pointer stays as it was, and both are undone.
TEST_F(COSAPIConnect, FailedSetUpLeavesNothingBehind) {
    fakes::FakeCoreRegistration registration(kModuleCOSType);
    fakes::FakeDevAPI::initResult = DEV_AUTH_FAIL;
    auto* const untouched = reinterpret_cast<_COSAPIContext*>(0x10);
    _COSAPIContext* ctx = untouched;
    const auto e = element(kModuleCOSType, "fake-transport/a");
    EXPECT_EQ(COSAPI_Connect(&e, nullptr, &ctx), DEV_AUTH_FAIL);
    EXPECT_EQ(ctx, untouched);
    EXPECT_TRUE(g_transport.open.empty());
    EXPECT_EQ(g_transport.disconnects, 1);
    // The core and then the whole bundle were deleted.
    EXPECT_EQ(fakes::destroyed(), (std::vector<std::string>{"core", "base", "dev", "fp", "test"}));
}

// The bundle fails while it is being put together, after the transport was opened, so the
// connection has to be closed on this path too.
TEST_F(COSAPIConnect, FailedBundleClosesTheTransport) {
    fakes::FakeCoreRegistration registration(kModuleCOSType);
    fakes::FakeCore::config.testGetterFails = true;
    _COSAPIContext* ctx = nullptr;
    const auto e = element(kModuleCOSType, "fake-transport/a");
    EXPECT_EQ(COSAPI_Connect(&e, nullptr, &ctx), DEV_BUSY);
    EXPECT_EQ(ctx, nullptr);
    EXPECT_TRUE(g_transport.open.empty());
}

TEST_F(COSAPIConnect, FailedTearDownStillClosesTheTransportAndFreesTheContext) {
    fakes::FakeCoreRegistration registration(kModuleCOSType);
    _COSAPIContext* ctx = nullptr;
    const auto e = element(kModuleCOSType, "fake-transport/a");
    ASSERT_EQ(COSAPI_Connect(&e, nullptr, &ctx), OK);

    // The device class fails to end its session and returns before it
    // disconnects: the library closes the connection itself.
    fakes::FakeDevAPI::uninitResult = DEV_RUN_COMMAND_FAIL;
    EXPECT_EQ(COSAPI_DisConnect(ctx, nullptr), DEV_RUN_COMMAND_FAIL);
    EXPECT_TRUE(g_transport.open.empty());
    EXPECT_EQ(g_transport.disconnects, 1);
}

TEST_F(COSAPIConnect, TransportCloseFailingOnceIsRetried) {
    fakes::FakeCoreRegistration registration(kModuleCOSType);
    _COSAPIContext* ctx = nullptr;
    const auto e = element(kModuleCOSType, "fake-transport/a");
    ASSERT_EQ(COSAPI_Connect(&e, nullptr, &ctx), OK);

    // The first close answers DEV_BUSY and uses up the one failure, the second succeeds. That
    // makes two disconnects and an empty open set, yet the caller still gets the first error.
    g_transport.disconnectFailures = 1;
    EXPECT_EQ(COSAPI_DisConnect(ctx, nullptr), DEV_BUSY);
    EXPECT_TRUE(g_transport.open.empty());
    EXPECT_EQ(g_transport.disconnects, 2);
}

// Opens the connection directly through DeviceIo, so that there is a handle but no instance behind
// the context.
TEST_F(COSAPIConnect, DisconnectWithoutDeviceManagementStillCloses) {
    DeviceIoEnumRecord record{};
    record.devType = kModuleDevType;
    std::strcpy(record.path, "fake-transport/raw");
    DeviceIoHandle* handle = nullptr;
    ASSERT_EQ(DeviceIo_Connect_Ex(&record, nullptr, &handle), DeviceIoRet::OK);

    // Zeroed memory leaves the instance null, the case under test. The context is handed over to
    // COSAPI_DisConnect, and the test does not touch it afterwards.
    auto* ctx = static_cast<_COSAPIContext*>(std::calloc(1, sizeof(_COSAPIContext)));
    ctx->handle = handle;
    EXPECT_EQ(COSAPI_DisConnect(ctx, nullptr), NOT_SUPPORTED);
    EXPECT_TRUE(g_transport.open.empty());
    EXPECT_EQ(COSAPI_DisConnect(nullptr, nullptr), ARGUMENTBAD);
}

TEST_F(COSAPIConnect, ContextHelpers) {
    _COSAPIContext* ctx = reinterpret_cast<_COSAPIContext*>(0x10);
    // On failure this helper sets the output to null, whereas COSAPI_Connect leaves the caller's
    // pointer as it was.
    EXPECT_EQ(COSAPI_Inner_InitContext(&ctx, nullptr, 3), NOT_SUPPORTED);
    EXPECT_EQ(ctx, nullptr);
    EXPECT_EQ(COSAPI_Inner_InitContext(nullptr, nullptr, 3), ARGUMENTBAD);
    EXPECT_EQ(COSAPI_Inner_FreeContext(nullptr), OK);

    fakes::FakeCoreRegistration registration(kModuleCOSType);
    // Its address merely stands for a handle; the checks compare the pointer and open no
    // connection with it.
    int handle = 0;
    ASSERT_EQ(COSAPI_Inner_InitContext(&ctx, &handle, kModuleCOSType), OK);
    EXPECT_EQ(ctx->handle, &handle);
    EXPECT_EQ(ctx->cosType, kModuleCOSType);
    EXPECT_NE(ctx->instance, nullptr);
    // Freeing the context releases the bundle but not the transport.
    EXPECT_EQ(COSAPI_Inner_FreeContext(ctx), OK);
    EXPECT_EQ(g_transport.disconnects, 0);
}

}  // namespace
