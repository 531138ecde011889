// The device factory: which device core serves a COS type, how COS types and
// transport device types map onto each other, and the assembly of a device's
// exchange and family objects into its COSInstance.
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>
#include <type_traits>

#include "COSAPI_Types.h"
#include "COSCommon.h"
#include "DeviceIo/DeviceIo.h"

class CommonCore;
class COSInstance;

// Highest COS type the library knows.
constexpr _COSAPI_COSTYPE kCOSTypeMax = 208;

// Every device core that some COS type selects.
enum class CoreKind : uint8_t {
    WBFMOCDataFPModuleCore,
    WBFMOCFPModuleCore,
    WBFMOCFPModulePureCore,
    WBFMOCSecureFPModuleCore,
    WBFMOH160FPModuleCore,
    WBFMOH160FPModulePureCore,
    WBFMOH96FPModuleCore,
    WBFMOH96FPModulePureCore,
    WBFMOHFPModuleCore,
    WBFMOHFPModulePureCore,
    WBFMOSFPModuleCore,
    WBFMOSFPModulePureCore,
    WBFYAVLMOCFPModuleCore,
    WBFYAVLMOH160FPModuleCore,
    WBFYAVLMOH160FPModulePureCore,
    WBFFPLoader2Core,
    WBFFPLoaderCore,
    USBDizaBootLoaderCore,
    USBDownloadToolCore,
    SKFUKeyCore,
    SKFUartUKeyCore,
    HIDMOCFPModuleCore,
    HIDFPModulePureCore,
    HIDYAVLMOCFPModuleCore,
    HIDLockFPModuleCore,
    HIDLockFPLoaderCore,
    HIDMultiCardCore,
    HIDKeyboardCore,
    HIDLegacyKeyCore,
    KolbrinCore,
    KolbrinUKeyCore,
    FPModuleCore,
    SKFCore,
    SKFMOSKeyCore,
    EWalletLoaderCore,
    HIDEWalletCore,
    SerialMOCFPModuleCore,
    SerialFPModulePureCore,
    SerialMOHFPModuleCore,
    SerialMOH80FPModuleCore,
    SerialMOSFPModuleCore,
    SerialBIOSFPModuleCore,
    SerialFPLoaderCore,
    SKFSerialCore,
    SerialLockFPModuleCore,
    SerialSimpleFPModuleCore,
    SerialH634LoaderCore,
    FPDiskType1Core,
    FPDiskType2Core,
    FPDiskType3Core,
    FPDiskDadevCore,
    FPDiskQOLNCore,
    TaxDiskCore,
    FPDiskTestCOSCore,
    FPDiskLoaderCore,
    DulkDiskCore,
    SafeDiskCore,
    Safe2DiskCore,
    MassFenuxH407Core,
    MassFenuxH407PureCore,
    Dramek6375Core,
    CCIDCommonCore,
    CCIDFPLoaderCore,
    CCoreTFCore,
    CCoreBlockDiskCore,
    USBMockSPICore,
    BluetoothKeyboardCore,
    BluetoothPrinterCore,
    Count
};

// One COS type of the selection: its core and the second constructor
// argument the factory passes (post-command sleep in milliseconds, option
// byte or crypt flag, by core), if any.
struct CoreSelection {
    _COSAPI_COSTYPE cosType;
    CoreKind kind;
    bool hasArg;
    uint32_t arg;
};

// Makes a new core for one COS type of the selection; null when out of memory.
typedef CommonCore* (*CoreMaker)(const CoreSelection& selection);

class COSFactory {
public:
    // "NOT_SUPPORTED" (*out untouched) for a COS type without a core, or
    // whose core is not part of this build.
    static uint32_t getCommonCore(_COSAPI_COSTYPE cosType, CommonCore** out);
    // Builds the device's bundle; the handle is not used.
    static uint32_t getCOSInstance(void* handle, _COSAPI_COSTYPE cosType, COSInstance** out);
    // Deletes the bundle and everything in it; always 0.
    static uint32_t releaseCOSInstance(COSInstance* instance);
    // *count = number of COS types of the device type; list, when given,
    // must have room for kCOSTypesPerDevTypeMax entries.
    static uint32_t cosTypesFromDevType(_DEV_DEVTYPE devType, _COSAPI_COSTYPE* list, size_t* count);
    static uint32_t devTypeFromCOSType(_COSAPI_COSTYPE cosType, _DEV_DEVTYPE* out);

    // The selection row of a COS type; null when no core serves it.
    static const CoreSelection* findCoreSelection(_COSAPI_COSTYPE cosType);
    // The core's class name, e.g. "WBFMOCDataFPModuleCore".
    static const char* coreName(CoreKind kind);
    // A core class joins the selection by registering its maker, once, from
    // its own source file. Returns the maker registered before (or null).
    static CoreMaker registerCore(CoreKind kind, CoreMaker maker);
    // Takes the exchange and family objects from a core into a new bundle;
    // on failure everything obtained is deleted. The core stays the caller's.
    static uint32_t assembleInstance(CommonCore* core, COSInstance** out);

    // The maker of a core class: Core(cosType, arg) for the COS types the
    // factory passes an argument for, Core(cosType) for the others.
    template <class Core>
    static CommonCore* makeCore(const CoreSelection& selection) {
        if constexpr (std::is_constructible_v<Core, _COSAPI_COSTYPE, uint32_t>) {
            if (selection.hasArg) {
                return new (std::nothrow) Core(selection.cosType, selection.arg);
            }
        }
        return new (std::nothrow) Core(selection.cosType);
    }
};

// Registers a core class when the library is loaded, from the core's own
// source file:
//   const CoreRegistrar kRegistrar(CoreKind::WBFMOCDataFPModuleCore,
//                                  COSFactory::makeCore<WBFMOCDataFPModuleCore>);
struct CoreRegistrar {
    CoreRegistrar(CoreKind kind, CoreMaker maker) { COSFactory::registerCore(kind, maker); }
};
