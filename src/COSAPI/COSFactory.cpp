/*
 * Turns a COS type number into a ready COSInstance and maps device types to COS types and back.
 * Constant tables choose a core kind for the COS type, and a maker registered for that kind builds
 * the core. The core then hands out its API objects, which are bundled into the instance, and the
 * core is deleted. The one piece of changing state is the array of makers, so registerCore must
 * have run for a kind before an instance of it can be made. Failures travel up as return codes,
 * with partly collected objects released on the way.
 */
#include "COSFactory.h"

#include <array>
#include <atomic>
#include <iterator>
#include <new>

#include "APIs/BaseAPIEx/BaseAPIEx.h"
#include "COSInstance.h"
#include "CommonCore.h"

namespace {

using K = CoreKind;

// An optional number for the maker. Presence is kept apart from the value because 0 is a real
// argument: COS type 178 passes 0, while 176 passes none, though both use the same core.
struct CoreArg {
    bool given;
    // Stays 0 when nothing was given, so `given` must be checked before this is read.
    uint32_t value;
};
constexpr CoreArg kNoArg{false, 0};
constexpr CoreArg arg(uint32_t value) {
    return {true, value};
}

// One line of the selection table. The COS type must not exceed kCOSTypeMax, because it becomes an
// array index in SelectionIndex.
struct CoreRow {
    _COSAPI_COSTYPE cosType;
    CoreKind kind;
    CoreArg arg;
};

// COS type -> device core, grouped by core. A COS type selects one core.
constexpr CoreRow kCoreRows[] = {
    {194, K::WBFMOCDataFPModuleCore, arg(10)}, {198, K::WBFMOCDataFPModuleCore, arg(10)},
    {202, K::WBFMOCDataFPModuleCore, arg(10)},
    {56, K::WBFMOCFPModuleCore, kNoArg}, {79, K::WBFMOCFPModuleCore, kNoArg}, {80, K::WBFMOCFPModuleCore, kNoArg},
    {82, K::WBFMOCFPModuleCore, kNoArg}, {84, K::WBFMOCFPModuleCore, kNoArg}, {85, K::WBFMOCFPModuleCore, kNoArg},
    {87, K::WBFMOCFPModuleCore, kNoArg}, {89, K::WBFMOCFPModuleCore, kNoArg}, {92, K::WBFMOCFPModuleCore, kNoArg},
    {104, K::WBFMOCFPModuleCore, kNoArg}, {113, K::WBFMOCFPModuleCore, kNoArg}, {117, K::WBFMOCFPModuleCore, kNoArg},
    {120, K::WBFMOCFPModuleCore, kNoArg}, {124, K::WBFMOCFPModuleCore, kNoArg}, {127, K::WBFMOCFPModuleCore, kNoArg},
    {149, K::WBFMOCFPModuleCore, kNoArg}, {150, K::WBFMOCFPModuleCore, kNoArg},
    {172, K::WBFMOCFPModuleCore, arg(10)}, {176, K::WBFMOCFPModuleCore, kNoArg},
    {178, K::WBFMOCFPModuleCore, arg(0)}, {190, K::WBFMOCFPModuleCore, kNoArg},
    {128, K::WBFMOCFPModulePureCore, kNoArg}, {148, K::WBFMOCFPModulePureCore, kNoArg},
    {151, K::WBFMOCFPModulePureCore, kNoArg},
    {205, K::WBFMOCSecureFPModuleCore, arg(10)}, {206, K::WBFMOCSecureFPModuleCore, arg(10)},
    {81, K::WBFMOH160FPModuleCore, kNoArg}, {86, K::WBFMOH160FPModuleCore, kNoArg},
    {88, K::WBFMOH160FPModuleCore, kNoArg}, {93, K::WBFMOH160FPModuleCore, kNoArg},
    {95, K::WBFMOH160FPModuleCore, kNoArg}, {118, K::WBFMOH160FPModuleCore, kNoArg},
    {121, K::WBFMOH160FPModuleCore, kNoArg}, {123, K::WBFMOH160FPModuleCore, kNoArg},
    {125, K::WBFMOH160FPModuleCore, kNoArg}, {161, K::WBFMOH160FPModuleCore, kNoArg},
    {171, K::WBFMOH160FPModuleCore, kNoArg}, {191, K::WBFMOH160FPModuleCore, kNoArg},
    {201, K::WBFMOH160FPModuleCore, kNoArg}, {208, K::WBFMOH160FPModuleCore, kNoArg},
    {94, K::WBFMOH160FPModulePureCore, kNoArg}, {96, K::WBFMOH160FPModulePureCore, kNoArg},
    {107, K::WBFMOH160FPModulePureCore, kNoArg}, {119, K::WBFMOH160FPModulePureCore, kNoArg},
    {122, K::WBFMOH160FPModulePureCore, kNoArg}, {126, K::WBFMOH160FPModulePureCore, kNoArg},
    {137, K::WBFMOH160FPModulePureCore, kNoArg}, {170, K::WBFMOH160FPModulePureCore, kNoArg},
    {192, K::WBFMOH160FPModulePureCore, kNoArg}, {203, K::WBFMOH160FPModulePureCore, kNoArg},
    {106, K::WBFMOH96FPModuleCore, arg(0)}, {109, K::WBFMOH96FPModuleCore, arg(0)},
    {114, K::WBFMOH96FPModuleCore, arg(0)}, {186, K::WBFMOH96FPModuleCore, arg(32)},
    {197, K::WBFMOH96FPModuleCore, arg(10)},
    {110, K::WBFMOH96FPModulePureCore, arg(0)}, {115, K::WBFMOH96FPModulePureCore, arg(0)},
    {182, K::WBFMOH96FPModulePureCore, arg(0)}, {187, K::WBFMOH96FPModulePureCore, arg(32)},
    {199, K::WBFMOH96FPModulePureCore, arg(10)},
    {25, K::WBFMOHFPModuleCore, arg(0)}, {37, K::WBFMOHFPModuleCore, arg(1)}, {54, K::WBFMOHFPModuleCore, arg(1)},
    {55, K::WBFMOHFPModuleCore, arg(1)}, {64, K::WBFMOHFPModuleCore, arg(1)}, {67, K::WBFMOHFPModuleCore, arg(1)},
    {83, K::WBFMOHFPModuleCore, arg(1)}, {90, K::WBFMOHFPModuleCore, arg(1)}, {105, K::WBFMOHFPModuleCore, arg(1)},
    {129, K::WBFMOHFPModuleCore, arg(1)}, {138, K::WBFMOHFPModuleCore, arg(1)}, {166, K::WBFMOHFPModuleCore, arg(1)},
    {108, K::WBFMOHFPModulePureCore, kNoArg}, {130, K::WBFMOHFPModulePureCore, kNoArg},
    {139, K::WBFMOHFPModulePureCore, kNoArg}, {164, K::WBFMOHFPModulePureCore, kNoArg},
    {63, K::WBFMOSFPModuleCore, kNoArg}, {74, K::WBFMOSFPModuleCore, kNoArg}, {75, K::WBFMOSFPModuleCore, kNoArg},
    {77, K::WBFMOSFPModuleCore, kNoArg}, {97, K::WBFMOSFPModuleCore, kNoArg}, {99, K::WBFMOSFPModuleCore, kNoArg},
    {101, K::WBFMOSFPModuleCore, kNoArg}, {162, K::WBFMOSFPModuleCore, kNoArg},
    {62, K::WBFMOSFPModulePureCore, kNoArg}, {76, K::WBFMOSFPModulePureCore, kNoArg},
    {78, K::WBFMOSFPModulePureCore, kNoArg}, {98, K::WBFMOSFPModulePureCore, kNoArg},
    {100, K::WBFMOSFPModulePureCore, kNoArg},
    {132, K::WBFYAVLMOCFPModuleCore, kNoArg}, {165, K::WBFYAVLMOCFPModuleCore, kNoArg},
    {133, K::WBFYAVLMOH160FPModuleCore, kNoArg},
    {134, K::WBFYAVLMOH160FPModulePureCore, kNoArg},
    {185, K::WBFFPLoader2Core, arg(1)}, {189, K::WBFFPLoader2Core, arg(1)}, {200, K::WBFFPLoader2Core, arg(1)},
    {204, K::WBFFPLoader2Core, arg(1)},
    {103, K::WBFFPLoaderCore, kNoArg},
    {160, K::USBDizaBootLoaderCore, kNoArg},
    {207, K::USBDownloadToolCore, kNoArg},
    {169, K::SKFUKeyCore, kNoArg}, {196, K::SKFUKeyCore, kNoArg},
    {193, K::SKFUartUKeyCore, kNoArg},
    {24, K::HIDMOCFPModuleCore, kNoArg}, {36, K::HIDMOCFPModuleCore, kNoArg}, {48, K::HIDMOCFPModuleCore, kNoArg},
    {51, K::HIDMOCFPModuleCore, kNoArg}, {53, K::HIDMOCFPModuleCore, kNoArg}, {58, K::HIDMOCFPModuleCore, kNoArg},
    {61, K::HIDMOCFPModuleCore, kNoArg}, {66, K::HIDMOCFPModuleCore, kNoArg}, {71, K::HIDMOCFPModuleCore, kNoArg},
    {111, K::HIDMOCFPModuleCore, kNoArg}, {112, K::HIDMOCFPModuleCore, kNoArg},
    {45, K::HIDFPModulePureCore, kNoArg}, {131, K::HIDFPModulePureCore, kNoArg},
    {136, K::HIDYAVLMOCFPModuleCore, kNoArg},
    {183, K::HIDLockFPModuleCore, kNoArg},
    {184, K::HIDLockFPLoaderCore, kNoArg},
    {21, K::HIDMultiCardCore, kNoArg},
    {41, K::HIDKeyboardCore, kNoArg},
    {70, K::HIDLegacyKeyCore, kNoArg},
    {7, K::KolbrinCore, kNoArg},
    {40, K::KolbrinUKeyCore, kNoArg},
    {16, K::FPModuleCore, kNoArg},
    {9, K::SKFCore, arg(0)},
    {140, K::SKFMOSKeyCore, kNoArg},
    {31, K::EWalletLoaderCore, kNoArg}, {35, K::EWalletLoaderCore, kNoArg}, {38, K::EWalletLoaderCore, kNoArg},
    {65, K::EWalletLoaderCore, kNoArg}, {68, K::EWalletLoaderCore, kNoArg}, {72, K::EWalletLoaderCore, kNoArg},
    {116, K::EWalletLoaderCore, kNoArg}, {135, K::EWalletLoaderCore, kNoArg}, {145, K::EWalletLoaderCore, kNoArg},
    {163, K::EWalletLoaderCore, kNoArg},
    {0, K::HIDEWalletCore, kNoArg}, {1, K::HIDEWalletCore, kNoArg},
    {20, K::SerialMOCFPModuleCore, kNoArg},
    {47, K::SerialFPModulePureCore, kNoArg},
    {52, K::SerialMOHFPModuleCore, arg(0)},
    {144, K::SerialMOH80FPModuleCore, kNoArg},
    {91, K::SerialMOSFPModuleCore, kNoArg},
    {102, K::SerialBIOSFPModuleCore, kNoArg},
    {32, K::SerialFPLoaderCore, kNoArg},
    {195, K::SKFSerialCore, kNoArg},
    {159, K::SerialLockFPModuleCore, kNoArg},
    {142, K::SerialSimpleFPModuleCore, kNoArg},
    {34, K::SerialH634LoaderCore, kNoArg},
    {22, K::FPDiskType1Core, arg(1)},
    {29, K::FPDiskType2Core, arg(1)},
    {30, K::FPDiskType3Core, arg(1)},
    {177, K::FPDiskDadevCore, arg(0)},
    {17, K::FPDiskQOLNCore, kNoArg},
    {59, K::TaxDiskCore, kNoArg},
    {26, K::FPDiskTestCOSCore, kNoArg},
    {23, K::FPDiskLoaderCore, kNoArg},
    {13, K::DulkDiskCore, kNoArg}, {14, K::DulkDiskCore, kNoArg}, {15, K::DulkDiskCore, kNoArg},
    {19, K::SafeDiskCore, kNoArg}, {50, K::SafeDiskCore, kNoArg},
    {175, K::Safe2DiskCore, kNoArg},
    {33, K::MassFenuxH407Core, kNoArg},
    {46, K::MassFenuxH407PureCore, kNoArg},
    {188, K::Dramek6375Core, kNoArg},
    {27, K::CCIDCommonCore, kNoArg},
    {60, K::CCIDFPLoaderCore, kNoArg},
    {39, K::CCoreTFCore, kNoArg}, {43, K::CCoreTFCore, kNoArg},
    {44, K::CCoreBlockDiskCore, kNoArg},
    {141, K::USBMockSPICore, kNoArg},
    {42, K::BluetoothKeyboardCore, kNoArg},
    {69, K::BluetoothPrinterCore, kNoArg},
};

// Indexed by the numeric value of CoreKind, so the names must stand in the order of the
// enumerators.
constexpr const char* kCoreNames[] = {
    "WBFMOCDataFPModuleCore",
    "WBFMOCFPModuleCore",
    "WBFMOCFPModulePureCore",
    "WBFMOCSecureFPModuleCore",
    "WBFMOH160FPModuleCore",
    "WBFMOH160FPModulePureCore",
    "WBFMOH96FPModuleCore",
    "WBFMOH96FPModulePureCore",
    "WBFMOHFPModuleCore",
    "WBFMOHFPModulePureCore",
    "WBFMOSFPModuleCore",
    "WBFMOSFPModulePureCore",
    "WBFYAVLMOCFPModuleCore",
    "WBFYAVLMOH160FPModuleCore",
    "WBFYAVLMOH160FPModulePureCore",
    "WBFFPLoader2Core",
    "WBFFPLoaderCore",
    "USBDizaBootLoaderCore",
    "USBDownloadToolCore",
    "SKFUKeyCore",
    "SKFUartUKeyCore",
    "HIDMOCFPModuleCore",
    "HIDFPModulePureCore",
    "HIDYAVLMOCFPModuleCore",
    "HIDLockFPModuleCore",
    "HIDLockFPLoaderCore",
    "HIDMultiCardCore",
    "HIDKeyboardCore",
    "HIDLegacyKeyCore",
    "KolbrinCore",
    "KolbrinUKeyCore",
    "FPModuleCore",
    "SKFCore",
    "SKFMOSKeyCore",
    "EWalletLoaderCore",
    "HIDEWalletCore",
    "SerialMOCFPModuleCore",
    "SerialFPModulePureCore",
    "SerialMOHFPModuleCore",
    "SerialMOH80FPModuleCore",
    "SerialMOSFPModuleCore",
    "SerialBIOSFPModuleCore",
    "SerialFPLoaderCore",
    "SKFSerialCore",
    "SerialLockFPModuleCore",
    "SerialSimpleFPModuleCore",
    "SerialH634LoaderCore",
    "FPDiskType1Core",
    "FPDiskType2Core",
    "FPDiskType3Core",
    "FPDiskDadevCore",
    "FPDiskQOLNCore",
    "TaxDiskCore",
    "FPDiskTestCOSCore",
    "FPDiskLoaderCore",
    "DulkDiskCore",
    "SafeDiskCore",
    "Safe2DiskCore",
    "MassFenuxH407Core",
    "MassFenuxH407PureCore",
    "Dramek6375Core",
    "CCIDCommonCore",
    "CCIDFPLoaderCore",
    "CCoreTFCore",
    "CCoreBlockDiskCore",
    "USBMockSPICore",
    "BluetoothKeyboardCore",
    "BluetoothPrinterCore",
};
// Catches a kind added without a name or the reverse. It compares counts only, so two names in the
// wrong order would still compile.
static_assert(std::size(kCoreNames) == static_cast<size_t>(CoreKind::Count));

// The selection as rows of CoreSelection, indexed by COS type once at start.
struct SelectionIndex {
    // One slot more than kCOSTypeMax, so that the highest COS type is itself a valid index.
    std::array<CoreSelection, kCOSTypeMax + 1> rows{};
    // Tells a real row from a gap. A gap's zeroed row would otherwise pass for a selection, and
    // COS type 0 is in real use, so the number alone cannot mark it.
    std::array<bool, kCOSTypeMax + 1> present{};

    // Spreads the grouped rows over slots numbered by COS type. If a COS type were listed twice,
    // the later row would silently replace the earlier one.
    constexpr SelectionIndex() {
        for (const CoreRow& row : kCoreRows) {
            rows[row.cosType] = {row.cosType, row.kind, row.arg.given, row.arg.value};
            present[row.cosType] = true;
        }
    }
};
// Being constexpr, the index is computed during compilation: a COS type beyond the arrays becomes
// a build error, and lookups already work while other static objects are being initialised.
constexpr SelectionIndex kSelection;

// One pairing of device type and COS type; a device type with several COS types takes several
// rows. Device type 20 has 14 of them, exactly kCOSTypesPerDevTypeMax, so a fifteenth would need
// that constant raised too.
struct DevTypeRow {
    _DEV_DEVTYPE devType;
    _COSAPI_COSTYPE cosType;
};

// Device type -> COS types, in the order in which enumeration offers them.
// Read backwards it is also COS type -> device type.
constexpr DevTypeRow kDevTypeRows[] = {
    {5, 0},
    {6, 1}, {6, 31},
    {7, 3},
    {8, 4},
    {9, 5},
    {10, 6},
    {11, 7}, {11, 40}, {11, 41},
    {12, 8},
    {13, 27},
    {14, 10},
    {15, 11},
    {16, 12},
    {17, 13},
    {18, 14},
    {19, 15},
    {20, 20}, {20, 18}, {20, 32}, {20, 34}, {20, 47}, {20, 52}, {20, 91},
    {20, 102}, {20, 142}, {20, 144}, {20, 156}, {20, 157}, {20, 159}, {20, 195},
    {21, 9}, {21, 140},
    {22, 16},
    {23, 17},
    {24, 19},
    {26, 21},
    {27, 22},
    {28, 23},
    {29, 24},
    {30, 25},
    {31, 26},
    {32, 29},
    {33, 30},
    {34, 33}, {34, 46},
    {35, 36}, {35, 45}, {35, 37},
    {36, 35},
    {37, 38},
    {38, 39},
    {39, 42},
    {40, 43},
    {41, 44},
    {42, 48},
    {43, 50},
    {44, 51},
    {45, 70},
    {46, 53},
    {47, 54},
    {48, 55}, {48, 56},
    {49, 57}, {49, 58},
    {50, 59},
    {52, 60},
    {53, 61},
    {54, 63}, {54, 62}, {54, 208},
    {55, 64},
    {56, 65},
    {57, 66},
    {58, 67},
    {59, 68},
    {60, 69},
    {61, 71},
    {62, 72},
    {63, 73},
    {64, 74}, {64, 123},
    {65, 75},
    {66, 77}, {66, 84}, {66, 161},
    {67, 79}, {67, 95}, {67, 96},
    {68, 80}, {68, 81},
    {69, 82}, {69, 83},
    {70, 85}, {70, 86}, {70, 107},
    {71, 87}, {71, 88}, {71, 97},
    {72, 89}, {72, 90},
    {73, 92}, {73, 93}, {73, 94},
    {74, 99}, {74, 98},
    {75, 101}, {75, 100},
    {76, 103},
    {77, 104}, {77, 105}, {77, 108},
    {78, 106},
    {79, 109}, {79, 110},
    {80, 111},
    {81, 112}, {81, 131},
    {82, 113}, {82, 114}, {82, 115},
    {83, 116},
    {84, 117}, {84, 118}, {84, 119},
    {85, 120}, {85, 121}, {85, 122},
    {86, 124}, {86, 125}, {86, 126},
    {87, 127}, {87, 128}, {87, 162},
    {88, 129}, {88, 130},
    {89, 132}, {89, 133}, {89, 134},
    {90, 135},
    {91, 136},
    {92, 138}, {92, 139},
    {93, 141},
    {94, 143}, {94, 158},
    {95, 160},
    {96, 145},
    {97, 146}, {97, 147},
    {98, 149}, {98, 148},
    {99, 150}, {99, 151},
    {100, 152}, {100, 153},
    {101, 154}, {101, 155}, {101, 167}, {101, 168},
    {103, 163},
    {104, 164}, {104, 165}, {104, 166},
    {105, 169}, {105, 170}, {105, 171}, {105, 176},
    {106, 172}, {106, 173}, {106, 174}, {106, 185}, {106, 194},
    {107, 175},
    {108, 177},
    {109, 178}, {109, 179}, {109, 180},
    {110, 181}, {110, 182},
    {111, 183},
    {112, 184},
    {113, 186}, {113, 187}, {113, 189}, {113, 196},
    {114, 188},
    {115, 190}, {115, 191}, {115, 192}, {115, 193},
    {116, 198}, {116, 197}, {116, 199}, {116, 200}, {116, 205},
    {117, 202}, {117, 201}, {117, 203}, {117, 204}, {117, 206},
    {118, 207},
};

// COS types that connect through a device type without being offered by it.
constexpr DevTypeRow kConnectOnlyRows[] = {{65, 76}, {66, 78}, {64, 137}};

// Constant-initialised, so registrations from other files' static
// initialisers never run before it.
std::atomic<CoreMaker> g_coreMakers[static_cast<size_t>(CoreKind::Count)];

// What a core has handed out so far, owned until a COSInstance takes it.
struct InstanceParts {
    // As with the members below, null means that nothing has been handed over; deleting a null
    // pointer does nothing, so deleteAll needs no checks.
    BaseAPIEx* base = nullptr;
    EWalletAPI* eWallet = nullptr;
    FPAPI* fp = nullptr;
    AuthAPI* auth = nullptr;
    DevAPI* dev = nullptr;
    SKFAPI* skf = nullptr;
    DiskAPI* disk = nullptr;
    TestAPI* test = nullptr;
    ReaderAPI* reader = nullptr;
    WJETAPI* wjet = nullptr;
    TaxAPI* tax = nullptr;
    PrinterAPI* printer = nullptr;
    YAVLAPI* yavl = nullptr;
    SPIAPI* spi = nullptr;

    // Asks the core for the exchange, then for each family in slot order.
    uint32_t collect(CommonCore& core) {
        // The first failure skips all later requests and is returned. Objects received before it
        // stay in their members, so the caller must then run deleteAll. With a failing getDiskAPI,
        // for example, the pointers from base to skf may already be set.
        uint32_t rc = core.getBaseAPI(&base);
        if (rc == OK) rc = core.getEWalletAPI(&eWallet);
        if (rc == OK) rc = core.getFPAPI(&fp);
        if (rc == OK) rc = core.getAuthAPI(&auth);
        if (rc == OK) rc = core.getDevAPI(&dev);
        if (rc == OK) rc = core.getSKFAPI(&skf);
        if (rc == OK) rc = core.getDiskAPI(&disk);
        if (rc == OK) rc = core.getTestAPI(&test);
        if (rc == OK) rc = core.getReaderAPI(&reader);
        if (rc == OK) rc = core.getWJETAPI(&wjet);
        if (rc == OK) rc = core.getTaxAPI(&tax);
        if (rc == OK) rc = core.getPrinterAPI(&printer);
        if (rc == OK) rc = core.getYAVLAPI(&yavl);
        if (rc == OK) rc = core.getSPIAPI(&spi);
        return rc;
    }

    // There is no destructor doing this, so every path that does not pass the objects on has to
    // call it. Each pointer is deleted separately, which requires the core to hand out a distinct
    // object from each getter.
    void deleteAll() {
        delete dev;
        delete eWallet;
        delete fp;
        delete auth;
        delete skf;
        delete disk;
        delete test;
        delete reader;
        delete wjet;
        delete tax;
        delete printer;
        delete yavl;
        delete spi;
        // The exchange goes last, after the family objects. The reset that follows clears the
        // pointers, so a second call deletes nothing.
        delete base;
        *this = InstanceParts{};
    }
};

}  // namespace

// The result points into the constant table; callers must not free it, and it stays valid for the
// whole run. Being offered for a device does not imply having a core: COS type 3 is listed under
// device type 7 but has no core row, so it gives null here.
const CoreSelection* COSFactory::findCoreSelection(_COSAPI_COSTYPE cosType) {
    // The range test must come first, since it guards the array access after it.
    if (cosType > kCOSTypeMax || !kSelection.present[cosType]) {
        return nullptr;
    }
    return &kSelection.rows[cosType];
}

// Any value outside the table, CoreKind::Count included, gives an empty string, so the result can
// be printed without a null check.
const char* COSFactory::coreName(CoreKind kind) {
    const auto index = static_cast<size_t>(kind);
    return index < std::size(kCoreNames) ? kCoreNames[index] : "";
}

// Installs a maker and returns the one it replaced, which lets a caller put the old one back
// later. Passing null withdraws the kind, after which getCommonCore answers NOT_SUPPORTED. A null
// result is ambiguous: either no maker was set before or the kind was out of range and nothing was
// stored.
CoreMaker COSFactory::registerCore(CoreKind kind, CoreMaker maker) {
    const auto index = static_cast<size_t>(kind);
    if (index >= std::size(g_coreMakers)) {
        return nullptr;
    }
    // Swapping in one atomic step means that two threads registering the same kind cannot both
    // receive the same earlier maker.
    return g_coreMakers[index].exchange(maker);
}

// On success the caller owns the core and must delete it. On failure the output is left untouched,
// so it should be initialised beforehand.
uint32_t COSFactory::getCommonCore(_COSAPI_COSTYPE cosType, CommonCore** out) {
    if (out == nullptr) {
        return ARGUMENTBAD;
    }
    const CoreSelection* selection = findCoreSelection(cosType);
    if (selection == nullptr) {
        // The same code is returned for a COS type without a row and for a known type whose maker
        // is not registered; findCoreSelection tells the two apart.
        return NOT_SUPPORTED;
    }
    // Loaded once into a local, so the pointer tested is the pointer called even if another thread
    // changes the registration in between.
    CoreMaker maker = g_coreMakers[static_cast<size_t>(selection->kind)].load();
    if (maker == nullptr) {
        return NOT_SUPPORTED;
    }
    // The maker receives the whole selection, so one maker can serve several COS types and tell
    // them apart by type or argument. A null result is reported as lack of memory, whatever its
    // cause.
    CommonCore* core = maker(*selection);
    if (core == nullptr) {
        return HOST_MEMORY;
    }
    *out = core;
    return OK;
}

// With a null list it only counts, so a caller can ask for the size first and fetch afterwards. No
// capacity is passed in: the list must have room for every match, and kCOSTypesPerDevTypeMax
// entries are enough for the present table. Device type 54 yields 63, 62, 208 and a count of 3.
uint32_t COSFactory::cosTypesFromDevType(_DEV_DEVTYPE devType, _COSAPI_COSTYPE* list, size_t* count) {
    if (count == nullptr) {
        return ARGUMENTBAD;
    }
    size_t n = 0;
    // The scan runs to the end of the table, so rows of one device type would be found even if
    // they were not adjacent; their relative order is the order of the result.
    for (const DevTypeRow& row : kDevTypeRows) {
        if (row.devType != devType) {
            continue;
        }
        if (list != nullptr) {
            list[n] = row.cosType;
        }
        ++n;
    }
    *count = n;
    // The count has already been written as 0 when this reports an unknown device type.
    return n == 0 ? DEV_TYPE_UNSUPPORT : OK;
}

// The first matching row wins, so a COS type should be listed once. COS type 31 gives device type
// 6. On failure the output keeps its old value.
uint32_t COSFactory::devTypeFromCOSType(_COSAPI_COSTYPE cosType, _DEV_DEVTYPE* out) {
    if (out == nullptr) {
        return ARGUMENTBAD;
    }
    for (const DevTypeRow& row : kDevTypeRows) {
        if (row.cosType == cosType) {
            *out = row.devType;
            return OK;
        }
    }
    // Consulted only after the main table. COS type 76 is found here and gives device type 65,
    // while cosTypesFromDevType for 65 lists 75 alone.
    for (const DevTypeRow& row : kConnectOnlyRows) {
        if (row.cosType == cosType) {
            *out = row.devType;
            return OK;
        }
    }
    return DEV_TYPE_UNSUPPORT;
}

// Moves the API objects from the core into a new instance. The core itself stays the caller's to
// delete, whether this succeeds or fails. After a failure past the argument check the output is
// null and nothing collected is left behind.
uint32_t COSFactory::assembleInstance(CommonCore* core, COSInstance** out) {
    if (core == nullptr || out == nullptr) {
        return ARGUMENTBAD;
    }
    *out = nullptr;
    InstanceParts parts;
    const uint32_t rc = parts.collect(*core);
    if (rc != OK) {
        // Collection may have stopped halfway, so whatever was received up to then is released
        // here.
        parts.deleteAll();
        return rc;
    }
    // The non-throwing form of new returns null when memory runs out, which keeps the clean-up
    // below reachable. Mind the argument order: dev stands second here, although collect fetches
    // it fifth.
    auto* instance = new (std::nothrow)
        COSInstance(parts.base, parts.dev, parts.eWallet, parts.fp, parts.auth, parts.skf, parts.disk, parts.test,
                    parts.reader, parts.wjet, parts.tax, parts.printer, parts.yavl, parts.spi);
    if (instance == nullptr) {
        // No instance exists to take the objects, so they still belong to `parts`.
        parts.deleteAll();
        return HOST_MEMORY;
    }
    *out = instance;
    // `parts` still holds the same pointers here, but it has no destructor, so leaving the
    // function does not delete what the instance now uses.
    return OK;
}

// Runs the whole chain from COS type to instance. The unnamed first argument is ignored. The
// output is cleared before any work, so it is null after every failure except a null `out`. The
// caller hands the result back through releaseCOSInstance.
uint32_t COSFactory::getCOSInstance(void*, _COSAPI_COSTYPE cosType, COSInstance** out) {
    if (out == nullptr) {
        return ARGUMENTBAD;
    }
    *out = nullptr;
    CommonCore* core = nullptr;
    uint32_t rc = getCommonCore(cosType, &core);
    if (rc != OK) {
        // No core was created on this path, so there is nothing to delete.
        return rc;
    }
    // The bundle now owns the exchange and family objects; the core goes.
    rc = assembleInstance(core, out);
    // Also runs when the assembly failed, because assembleInstance leaves the core alone;
    // returning before this line would leak it.
    delete core;
    return rc;
}

// Accepts null, since deleting null does nothing, and reports OK in every case. The pointer is
// dead afterwards, so an instance must be released only once.
uint32_t COSFactory::releaseCOSInstance(COSInstance* instance) {
    delete instance;
    return OK;
}
