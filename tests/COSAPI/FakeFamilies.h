// Test doubles of the exchange object and of every family, and a device core
// that hands them out. Each double notes its destruction in a shared log so
// that tests can check who deletes what, and in which order.
#pragma once

#include <string>
#include <vector>

#include "APIs/BaseAPIEx/BaseAPIEx.h"
#include "APIs/SKFAPI/SKFAPI_SKFUKey.h"
#include "COSFactory.h"
#include "CommonCore.h"

namespace fakes {

// Names of destroyed doubles, in order.
std::vector<std::string>& destroyed();

class FakeExchange : public BaseAPIEx {
public:
    FakeExchange();
    ~FakeExchange() override;
    static int created;
};

// A family double keeps the exchange object it was built on.
template <class Family>
class FakeFamily : public Family {
public:
    FakeFamily(FakeExchange* exchange, const char* name) : exchange(exchange), name(name) {}
    ~FakeFamily() override { destroyed().push_back(name); }
    FakeExchange* exchange;
    std::string name;
};

// A device-management double: set-up answers initResult and notes what it
// was given; tear-down answers uninitResult, and with 0 closes the transport
// as the interface's default does.
class FakeDevAPI : public FakeFamily<DevAPI> {
public:
    explicit FakeDevAPI(FakeExchange* exchange) : FakeFamily(exchange, "dev") {}
    uint32_t getSupportedDevInfo(uint32_t* mask) override;
    uint32_t getDeviceInfo(void* handle, const _cosDeviceContext* settings, uint32_t mask,
                           _COSAPI_DevInfo* info) override;
    uint32_t initdevice(void* handle, const _cosDeviceContext* settings, const uint8_t* deviceName,
                        size_t length) override;
    uint32_t uninitdevice(void* handle, const _cosDeviceContext* settings) override;

    static uint32_t initResult;
    static uint32_t uninitResult;
    static int initCalls;
    static std::string initName;
    static size_t initLength;
    static _cosDeviceContext initSettings;
    static const _cosDeviceContext* initSettingsPointer;
};

// The reader double: every operation answers "NOT_SUPPORTED".
class FakeReaderAPI : public FakeFamily<ReaderAPI> {
public:
    FakeReaderAPI(FakeExchange* exchange, const char* name) : FakeFamily(exchange, name) {}
    uint32_t powerOn(void*, const _cosDeviceContext*, size_t, uint8_t*, size_t*) override { return NOT_SUPPORTED; }
    uint32_t powerOff(void*, const _cosDeviceContext*, size_t) override { return NOT_SUPPORTED; }
    uint32_t sendAPDU(void*, const _cosDeviceContext*, size_t, const uint8_t*, size_t, uint8_t*, size_t*) override {
        return NOT_SUPPORTED;
    }
    uint32_t warmReset(void*, const _cosDeviceContext*, size_t, uint8_t*, size_t*) override { return NOT_SUPPORTED; }
    uint32_t coldReset(void*, const _cosDeviceContext*, size_t, uint8_t*, size_t*) override { return NOT_SUPPORTED; }
};

// The SKF double: a USB-key binding without a transport, so every device
// operation answers "BASEAPI_INVALID".
class FakeSKFAPI : public SKFAPI_SKFUKey {
public:
    FakeSKFAPI(FakeExchange* exchange, const char* name) : SKFAPI_SKFUKey(nullptr), exchange(exchange), name(name) {}
    ~FakeSKFAPI() override { destroyed().push_back(name); }
    FakeExchange* exchange;
    std::string name;
};

// The sensor-bus double: every operation answers "NOT_SUPPORTED".
class FakeSPIAPI : public FakeFamily<SPIAPI> {
public:
    FakeSPIAPI(FakeExchange* exchange, const char* name) : FakeFamily(exchange, name) {}
    uint32_t sensorSetReset(void*, const _cosDeviceContext*, uint8_t) override { return NOT_SUPPORTED; }
    uint32_t setCS(void*, const _cosDeviceContext*, uint8_t) override { return NOT_SUPPORTED; }
    uint32_t spiWrite(void*, const _cosDeviceContext*, const uint8_t*, size_t) override { return NOT_SUPPORTED; }
    uint32_t spiRead(void*, const _cosDeviceContext*, uint8_t*, size_t*) override { return NOT_SUPPORTED; }
    uint32_t getIntLevel(void*, const _cosDeviceContext*, uint8_t*) override { return NOT_SUPPORTED; }
};

// The authenticator-extras double: every operation answers "NOT_SUPPORTED".
class FakeYAVLAPI : public FakeFamily<YAVLAPI> {
public:
    FakeYAVLAPI(FakeExchange* exchange, const char* name) : FakeFamily(exchange, name) {}
    uint32_t setSelfData(void*, const _cosDeviceContext*, const uint8_t*, size_t) override { return NOT_SUPPORTED; }
    uint32_t setTemplate(void*, const _cosDeviceContext*, const _COSAPI_FPRecord*, const uint8_t*, size_t) override {
        return NOT_SUPPORTED;
    }
    uint32_t getTemplate(void*, const _cosDeviceContext*, const _COSAPI_FPRecord*, uint8_t*, size_t*) override {
        return NOT_SUPPORTED;
    }
    uint32_t setHash(void*, const _cosDeviceContext*, const _COSAPI_FPRecord*, const uint8_t*, size_t) override {
        return NOT_SUPPORTED;
    }
    uint32_t getHash(void*, const _cosDeviceContext*, const _COSAPI_FPRecord*, uint8_t*, size_t*) override {
        return NOT_SUPPORTED;
    }
    uint32_t setFingerName(void*, const _cosDeviceContext*, const _COSAPI_FPRecord*, const char*) override {
        return NOT_SUPPORTED;
    }
    uint32_t getFingerName(void*, const _cosDeviceContext*, const _COSAPI_FPRecord*, char*, size_t*) override {
        return NOT_SUPPORTED;
    }
    uint32_t sendFidoCommand(void*, const _cosDeviceContext*, const uint8_t*, size_t, uint8_t*, size_t*) override {
        return NOT_SUPPORTED;
    }
    uint32_t setMultiFingerFlag(void*, const _cosDeviceContext*, uint8_t) override { return NOT_SUPPORTED; }
    uint32_t getMultiFingerFlag(void*, const _cosDeviceContext*, uint8_t*) override { return NOT_SUPPORTED; }
};

// Which families a FakeCore hands out, and where it fails.
struct FakeCoreConfig {
    bool withFP = true;
    bool withAuth = false;
    bool withTest = true;
    bool allFamilies = false;        // every family slot filled
    bool exchangeFails = false;      // getUserBaseAPI answers HOST_MEMORY
    bool testGetterFails = false;    // getTestAPI answers DEV_BUSY
};

class FakeCore : public CommonCore {
public:
    explicit FakeCore(_COSAPI_COSTYPE cosType) : CommonCore(cosType) {}
    ~FakeCore() override;

    uint32_t getUserBaseAPI(BaseAPIEx** out) override;
    uint32_t getEWalletAPI(EWalletAPI** out) override;
    uint32_t getFPAPI(FPAPI** out) override;
    uint32_t getAuthAPI(AuthAPI** out) override;
    uint32_t getDevAPI(DevAPI** out) override;
    uint32_t getSKFAPI(SKFAPI** out) override;
    uint32_t getDiskAPI(DiskAPI** out) override;
    uint32_t getTestAPI(TestAPI** out) override;
    uint32_t getReaderAPI(ReaderAPI** out) override;
    uint32_t getWJETAPI(WJETAPI** out) override;
    uint32_t getTaxAPI(TaxAPI** out) override;
    uint32_t getPrinterAPI(PrinterAPI** out) override;
    uint32_t getYAVLAPI(YAVLAPI** out) override;
    uint32_t getSPIAPI(SPIAPI** out) override;

    // The protected helpers, reachable from tests.
    using CommonCore::makeFamily;
    using CommonCore::nullFamily;

    static FakeCoreConfig config;
    static _COSAPI_COSTYPE lastCOSType;
};

CommonCore* makeFakeCore(const CoreSelection& selection);

// Registers makeFakeCore for the core of a COS type while in scope.
class FakeCoreRegistration {
public:
    explicit FakeCoreRegistration(_COSAPI_COSTYPE cosType);
    ~FakeCoreRegistration();

private:
    CoreKind kind_;
    CoreMaker previous_;
};

// Clears the log and the doubles' settings.
void reset();

}  // namespace fakes
