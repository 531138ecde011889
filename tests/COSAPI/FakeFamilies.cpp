/*
 * Implements a fake device core whose behaviour tests steer through static settings and observe
 * through static records. A test registers makeFakeCore for a core kind; a core made that way then
 * answers its getters according to FakeCore::config, with getDevAPI alone ignoring it. Destructors
 * append to one shared log, and the device double records its set-up arguments. Because this state
 * is static it outlives the objects, so reset() is needed between independent tests.
 */
#include "FakeFamilies.h"

#include <cstring>

namespace fakes {

std::vector<std::string>& destroyed() {
    // Built on first call and returned by reference, so destructors and reset() work on the same
    // vector.
    static std::vector<std::string> log;
    return log;
}

// Counts constructions only; destruction does not lower it but shows up as "base" in the log.
int FakeExchange::created = 0;

FakeExchange::FakeExchange() {
    ++created;
}

FakeExchange::~FakeExchange() {
    destroyed().push_back("base");
}

uint32_t FakeDevAPI::initResult = OK;
uint32_t FakeDevAPI::uninitResult = OK;
int FakeDevAPI::initCalls = 0;
std::string FakeDevAPI::initName;
size_t FakeDevAPI::initLength = 0;
_cosDeviceContext FakeDevAPI::initSettings{};
const _cosDeviceContext* FakeDevAPI::initSettingsPointer = nullptr;

uint32_t FakeDevAPI::getSupportedDevInfo(uint32_t* mask) {
    *mask = kDevInfoSerialNumber;
    return OK;
}

uint32_t FakeDevAPI::getDeviceInfo(void*, const _cosDeviceContext*, uint32_t mask, _COSAPI_DevInfo* info) {
    // Any bit besides the serial number refuses the whole request before info is touched, even if
    // the serial number was asked for too. A mask of 0 passes both tests and returns OK with
    // nothing written.
    if ((mask & ~kDevInfoSerialNumber) != 0) {
        return NOT_SUPPORTED;
    }
    if ((mask & kDevInfoSerialNumber) != 0) {
        // Writes eight bytes, seven characters and the terminator.
        std::strcpy(info->serialNumber, "SN-FAKE");
    }
    return OK;
}

uint32_t FakeDevAPI::initdevice(void*, const _cosDeviceContext* settings, const uint8_t* deviceName,
                                size_t length) {
    ++initCalls;
    // Reads up to the first zero byte, so the name must be non-null and terminated; length is
    // recorded separately and does not bound the copy.
    initName = reinterpret_cast<const char*>(deviceName);
    initLength = length;
    // The pointer shows which object was passed, while the copy below keeps its contents readable
    // afterwards. With null settings the copy retains its earlier value, so check the pointer
    // first.
    initSettingsPointer = settings;
    if (settings != nullptr) {
        initSettings = *settings;
    }
    return initResult;
}

uint32_t FakeDevAPI::uninitdevice(void* handle, const _cosDeviceContext* settings) {
    // A configured failure returns before the base class call, so the default tear-down does not
    // run.
    if (uninitResult != OK) {
        return uninitResult;
    }
    return DevAPI::uninitdevice(handle, settings);
}

// Static so that a test can set it before the factory creates the core.
FakeCoreConfig FakeCore::config;
_COSAPI_COSTYPE FakeCore::lastCOSType = 0;

FakeCore::~FakeCore() {
    destroyed().push_back("core");
}

uint32_t FakeCore::getUserBaseAPI(BaseAPIEx** out) {
    // The failure path leaves *out unwritten.
    if (config.exchangeFails) {
        return HOST_MEMORY;
    }
    return makeExchange<FakeExchange>(out);
}

uint32_t FakeCore::getEWalletAPI(EWalletAPI** out) {
    // The string is the name that the double logs when destroyed.
    return config.allFamilies ? makeFamily<FakeFamily<EWalletAPI>, FakeExchange>(out, "ewallet") : nullFamily(out);
}

uint32_t FakeCore::getFPAPI(FPAPI** out) {
    return (config.withFP || config.allFamilies) ? makeFamily<FakeFamily<FPAPI>, FakeExchange>(out, "fp")
                                                 : nullFamily(out);
}

uint32_t FakeCore::getAuthAPI(AuthAPI** out) {
    return (config.withAuth || config.allFamilies) ? makeFamily<FakeFamily<AuthAPI>, FakeExchange>(out, "auth")
                                                   : nullFamily(out);
}

uint32_t FakeCore::getDevAPI(DevAPI** out) {
    // Takes no name, since FakeDevAPI's constructor fixes it as "dev".
    return makeFamily<FakeDevAPI, FakeExchange>(out);
}

uint32_t FakeCore::getSKFAPI(SKFAPI** out) {
    return config.allFamilies ? makeFamily<FakeSKFAPI, FakeExchange>(out, "skf") : nullFamily(out);
}

uint32_t FakeCore::getDiskAPI(DiskAPI** out) {
    return config.allFamilies ? makeFamily<FakeFamily<DiskAPI>, FakeExchange>(out, "disk") : nullFamily(out);
}

uint32_t FakeCore::getTestAPI(TestAPI** out) {
    // Tested first, so this failure wins over withTest and allFamilies.
    if (config.testGetterFails) {
        return DEV_BUSY;
    }
    return (config.withTest || config.allFamilies) ? makeFamily<FakeFamily<TestAPI>, FakeExchange>(out, "test")
                                                   : nullFamily(out);
}

uint32_t FakeCore::getReaderAPI(ReaderAPI** out) {
    return config.allFamilies ? makeFamily<FakeReaderAPI, FakeExchange>(out, "reader") : nullFamily(out);
}

uint32_t FakeCore::getWJETAPI(WJETAPI** out) {
    return config.allFamilies ? makeFamily<FakeFamily<WJETAPI>, FakeExchange>(out, "wjet") : nullFamily(out);
}

uint32_t FakeCore::getTaxAPI(TaxAPI** out) {
    return config.allFamilies ? makeFamily<FakeFamily<TaxAPI>, FakeExchange>(out, "tax") : nullFamily(out);
}

uint32_t FakeCore::getPrinterAPI(PrinterAPI** out) {
    return config.allFamilies ? makeFamily<FakeFamily<PrinterAPI>, FakeExchange>(out, "printer") : nullFamily(out);
}

uint32_t FakeCore::getYAVLAPI(YAVLAPI** out) {
    return config.allFamilies ? makeFamily<FakeYAVLAPI, FakeExchange>(out, "yavl") : nullFamily(out);
}

uint32_t FakeCore::getSPIAPI(SPIAPI** out) {
    return config.allFamilies ? makeFamily<FakeSPIAPI, FakeExchange>(out, "spi") : nullFamily(out);
}

CommonCore* makeFakeCore(const CoreSelection& selection) {
    // Recorded statically so that a test can see which COS type was requested without holding the
    // core.
    FakeCore::lastCOSType = selection.cosType;
    return new FakeCore(selection.cosType);
}

// kind_ is declared before previous_, so it is already set when registerCore uses it. The COS type
// must have a selection, because the lookup result is dereferenced unchecked.
FakeCoreRegistration::FakeCoreRegistration(_COSAPI_COSTYPE cosType)
    : kind_(COSFactory::findCoreSelection(cosType)->kind), previous_(COSFactory::registerCore(kind_, makeFakeCore)) {}

FakeCoreRegistration::~FakeCoreRegistration() {
    // Puts back the maker that was replaced, so nested registrations of one kind must end in
    // reverse order, as scopes do.
    COSFactory::registerCore(kind_, previous_);
}

void reset() {
    // Call this once earlier doubles are gone, as a later destructor would add to the cleared log.
    destroyed().clear();
    FakeExchange::created = 0;
    FakeDevAPI::initResult = OK;
    FakeDevAPI::uninitResult = OK;
    FakeDevAPI::initCalls = 0;
    FakeDevAPI::initName.clear();
    FakeDevAPI::initLength = 0;
    FakeDevAPI::initSettings = {};
    FakeDevAPI::initSettingsPointer = nullptr;
    // Restores the declared defaults, which leave the fp and test families on, not everything off.
    FakeCore::config = FakeCoreConfig{};
    FakeCore::lastCOSType = 0;
}

}  // namespace fakes
