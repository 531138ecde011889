/*
 * Checks the factory's lookups between device types, COS types and cores against expected tables
 * kept as text. Two parsers turn the text into maps, and the table tests walk the numbers 0 to
 * 1023, so values absent from the tables are checked to be refused as well. Later tests swap the
 * maker registered for a core kind with a fake one, which lets them see the selection handed over
 * without building a real core. That registration outlives a test unless it is put back, so a
 * scope guard restores it.
 */
#include "COSFactory.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Each device type and the COS types enumeration offers for it, in order.
const char* const kDevTypeText =
    "5: 0; 6: 1, 31; 7: 3; 8: 4; 9: 5; 10: 6; 11: 7, 40, 41; 12: 8; 13: 27; 14: 10; 15: 11; 16: 12; 17: "
    "13; 18: 14; 19: 15; 20: 20, 18, 32, 34, 47, 52, 91, 102, 142, 144, 156, 157, 159, 195; 21: 9, 140; "
    "22: 16; 23: 17; 24: 19; 26: 21; 27: 22; 28: 23; 29: 24; 30: 25; 31: 26; 32: 29; 33: 30; 34: 33, 46; "
    "35: 36, 45, 37; 36: 35; 37: 38; 38: 39; 39: 42; 40: 43; 41: 44; 42: 48; 43: 50; 44: 51; 45: 70; 46: "
    "53; 47: 54; 48: 55, 56; 49: 57, 58; 50: 59; 52: 60; 53: 61; 54: 63, 62, 208; 55: 64; 56: 65; 57: 66; "
    "58: 67; 59: 68; 60: 69; 61: 71; 62: 72; 63: 73; 64: 74, 123; 65: 75; 66: 77, 84, 161; 67: 79, 95, "
    "96; 68: 80, 81; 69: 82, 83; 70: 85, 86, 107; 71: 87, 88, 97; 72: 89, 90; 73: 92, 93, 94; 74: 99, 98; "
    "75: 101, 100; 76: 103; 77: 104, 105, 108; 78: 106; 79: 109, 110; 80: 111; 81: 112, 131; 82: 113, "
    "114, 115; 83: 116; 84: 117, 118, 119; 85: 120, 121, 122; 86: 124, 125, 126; 87: 127, 128, 162; 88: "
    "129, 130; 89: 132, 133, 134; 90: 135; 91: 136; 92: 138, 139; 93: 141; 94: 143, 158; 95: 160; 96: "
    "145; 97: 146, 147; 98: 149, 148; 99: 150, 151; 100: 152, 153; 101: 154, 155, 167, 168; 103: 163; "
    "104: 164, 165, 166; 105: 169, 170, 171, 176; 106: 172, 173, 174, 185, 194; 107: 175; 108: 177; 109: "
    "178, 179, 180; 110: 181, 182; 111: 183; 112: 184; 113: 186, 187, 189, 196; 114: 188; 115: 190, 191, "
    "192, 193; 116: 198, 197, 199, 200, 205; 117: 202, 201, 203, 204, 206; 118: 207 "
    ;

// COS types that connect through a device type without being offered by it.
const std::map<uint32_t, uint32_t> kConnectOnly = {{76, 65}, {78, 66}, {137, 64}};

// Each core and the COS types that select it, with the factory's second
// constructor argument in brackets.
const char* const kCoreText =
    "WBFMOCDataFPModuleCore: 194 (10), 198 (10), 202 (10)\n"
    "WBFMOCFPModuleCore: 56, 79, 80, 82, 84, 85, 87, 89, 92, 104, 113, 117, 120, 124, 127, 149, 150, "
    "172 (10), 176, 178 (0), 190\n"
    "WBFMOCFPModulePureCore: 128, 148, 151\n"
    "WBFMOCSecureFPModuleCore: 205 (10), 206 (10)\n"
    "WBFMOH160FPModuleCore: 81, 86, 88, 93, 95, 118, 121, 123, 125, 161, 171, 191, 201, 208\n"
    "WBFMOH160FPModulePureCore: 94, 96, 107, 119, 122, 126, 137, 170, 192, 203\n"
    "WBFMOH96FPModuleCore: 106 (0), 109 (0), 114 (0), 186 (32), 197 (10)\n"
    "WBFMOH96FPModulePureCore: 110 (0), 115 (0), 182 (0), 187 (32), 199 (10)\n"
    "WBFMOHFPModuleCore: 25 (0), 37 (1), 54 (1), 55 (1), 64 (1), 67 (1), 83 (1), 90 (1), 105 (1), 129 (1), "
    "138 (1), 166 (1)\n"
    "WBFMOHFPModulePureCore: 108, 130, 139, 164\n"
    "WBFMOSFPModuleCore: 63, 74, 75, 77, 97, 99, 101, 162\n"
    "WBFMOSFPModulePureCore: 62, 76, 78, 98, 100\n"
    "WBFYAVLMOCFPModuleCore: 132, 165\n"
    "WBFYAVLMOH160FPModuleCore: 133\n"
    "WBFYAVLMOH160FPModulePureCore: 134\n"
    "WBFFPLoader2Core: 185 (1), 189 (1), 200 (1), 204 (1)\n"
    "WBFFPLoaderCore: 103\n"
    "USBDizaBootLoaderCore: 160\n"
    "USBDownloadToolCore: 207\n"
    "SKFUKeyCore: 169, 196\n"
    "SKFUartUKeyCore: 193\n"
    "HIDMOCFPModuleCore: 24, 36, 48, 51, 53, 58, 61, 66, 71, 111, 112\n"
    "HIDFPModulePureCore: 45, 131\n"
    "HIDYAVLMOCFPModuleCore: 136\n"
    "HIDLockFPModuleCore: 183\n"
    "HIDLockFPLoaderCore: 184\n"
    "HIDMultiCardCore: 21\n"
    "HIDKeyboardCore: 41\n"
    "HIDLegacyKeyCore: 70\n"
    "KolbrinCore: 7\n"
    "KolbrinUKeyCore: 40\n"
    "FPModuleCore: 16\n"
    "SKFCore: 9 (0)\n"
    "SKFMOSKeyCore: 140\n"
    "EWalletLoaderCore: 31, 35, 38, 65, 68, 72, 116, 135, 145, 163\n"
    "HIDEWalletCore: 0, 1\n"
    "SerialMOCFPModuleCore: 20\n"
    "SerialFPModulePureCore: 47\n"
    "SerialMOHFPModuleCore: 52 (0)\n"
    "SerialMOH80FPModuleCore: 144\n"
    "SerialMOSFPModuleCore: 91\n"
    "SerialBIOSFPModuleCore: 102\n"
    "SerialFPLoaderCore: 32\n"
    "SKFSerialCore: 195\n"
    "SerialLockFPModuleCore: 159\n"
    "SerialSimpleFPModuleCore: 142\n"
    "SerialH634LoaderCore: 34\n"
    "FPDiskType1Core: 22 (true)\n"
    "FPDiskType2Core: 29 (true)\n"
    "FPDiskType3Core: 30 (true)\n"
    "FPDiskDadevCore: 177 (false)\n"
    "FPDiskQOLNCore: 17\n"
    "TaxDiskCore: 59\n"
    "FPDiskTestCOSCore: 26\n"
    "FPDiskLoaderCore: 23\n"
    "DulkDiskCore: 13, 14, 15\n"
    "SafeDiskCore: 19, 50\n"
    "Safe2DiskCore: 175\n"
    "MassFenuxH407Core: 33\n"
    "MassFenuxH407PureCore: 46\n"
    "Dramek6375Core: 188\n"
    "CCIDCommonCore: 27\n"
    "CCIDFPLoaderCore: 60\n"
    "CCoreTFCore: 39, 43\n"
    "CCoreBlockDiskCore: 44\n"
    "USBMockSPICore: 141\n"
    "BluetoothKeyboardCore: 42\n"
    "BluetoothPrinterCore: 69\n"
    ;

// COS types that have a device type but no core: enumerated, never connected.
const std::set<uint32_t> kWithoutCore = {3,   4,   5,   6,   8,   10,  11,  12,  18,  57,  73,  143, 146, 147,
                                         152, 153, 154, 155, 156, 157, 158, 167, 168, 173, 174, 179, 180, 181};

// Splits the text at ';' into entries, at ':' into the device type and its list, and at ',' into
// COS types, so "6: 1, 31" becomes table[6] = {1, 31}. List order is kept because the enumeration
// test compares it. std::stoul skips leading blanks and stops at the first non-digit, so spacing
// is free, but it throws on a blank entry, which a ';' before the final space would create.
std::map<uint32_t, std::vector<uint32_t>> parseDevTypes() {
    std::map<uint32_t, std::vector<uint32_t>> table;
    std::stringstream entries(kDevTypeText);
    std::string entry;
    while (std::getline(entries, entry, ';')) {
        const auto colon = entry.find(':');
        const uint32_t devType = std::stoul(entry.substr(0, colon));
        std::stringstream list(entry.substr(colon + 1));
        std::string item;
        while (std::getline(list, item, ',')) {
            table[devType].push_back(std::stoul(item));
        }
    }
    return table;
}

// `hasArg` separates a core listed without an argument from one listed with an explicit 0; `arg`
// is 0 in both cases.
struct ExpectedCore {
    std::string name;
    bool hasArg;
    uint32_t arg;
};

// Inverts the text: a line lists the COS types of one core, while the map is keyed by COS type.
// "SKFCore: 9 (0)" becomes table[9] = {"SKFCore", true, 0}.
std::map<uint32_t, ExpectedCore> parseCores() {
    std::map<uint32_t, ExpectedCore> table;
    std::stringstream lines(kCoreText);
    std::string line;
    while (std::getline(lines, line)) {
        const auto colon = line.find(':');
        const std::string name = line.substr(0, colon);
        std::stringstream list(line.substr(colon + 1));
        std::string item;
        while (std::getline(list, item, ',')) {
            ExpectedCore core{name, false, 0};
            const auto bracket = item.find('(');
            if (bracket != std::string::npos) {
                // Takes the characters between the brackets. For " 172 (10)" the brackets are at 5
                // and 8, so 8 - 5 - 1 = 2 characters from position 6 give "10".
                const std::string value = item.substr(bracket + 1, item.find(')') - bracket - 1);
                core.hasArg = true;
                // Boolean arguments are folded into the same integer field, true as 1 and false as
                // 0, so they compare with the factory's numeric `arg`.
                core.arg = value == "true" ? 1 : value == "false" ? 0 : std::stoul(value);
            }
            // Without a bracket the position is npos and substr returns the whole item, so both
            // forms go through the same line.
            const uint32_t cosType = std::stoul(item.substr(0, bracket));
            // emplace keeps the first entry and reports a repeat through `second`, so a COS type
            // listed under two cores fails the calling test instead of silently replacing the
            // earlier row.
            EXPECT_TRUE(table.emplace(cosType, core).second) << "COS type " << cosType << " selects two cores";
        }
    }
    return table;
}

// Walks past the highest listed device type, 118, so gaps and numbers beyond the table must be
// refused too.
TEST(COSFactory, DeviceTypeToCOSTypesMatchesTheTable) {
    const auto expected = parseDevTypes();
    for (uint32_t devType = 0; devType < 1024; ++devType) {
        SCOPED_TRACE(devType);
        _COSAPI_COSTYPE list[32] = {};
        // No list has 99 entries, so a count the call failed to write cannot pass for a correct
        // one.
        size_t count = 99;
        const uint32_t rc = COSFactory::cosTypesFromDevType(devType, list, &count);
        const auto it = expected.find(devType);
        if (it == expected.end()) {
            EXPECT_EQ(rc, DEV_TYPE_UNSUPPORT);
            continue;
        }
        // The fatal checks stop the test before the array is read with a count that cannot be
        // relied on.
        ASSERT_EQ(rc, OK);
        ASSERT_LE(count, kCOSTypesPerDevTypeMax);
        EXPECT_EQ(std::vector<uint32_t>(list, list + count), it->second);

        // A null list asks for the size alone; it must succeed and report the same count as the
        // filling call.
        size_t countOnly = 0;
        EXPECT_EQ(COSFactory::cosTypesFromDevType(devType, nullptr, &countOnly), OK);
        EXPECT_EQ(countOnly, it->second.size());
    }
}

// The expected map starts from the connect-only types and adds the enumeration table turned
// around. Because emplace refuses an existing key, a COS type listed under two device types fails
// here, and so does one that is both connect-only and enumerated.
TEST(COSFactory, COSTypeToDeviceTypeIsTheInverseWithThreeExtras) {
    std::map<uint32_t, uint32_t> expected = kConnectOnly;
    for (const auto& [devType, cosTypes] : parseDevTypes()) {
        for (uint32_t cosType : cosTypes) {
            EXPECT_TRUE(expected.emplace(cosType, devType).second) << "COS type " << cosType << " listed twice";
        }
    }
    for (uint32_t cosType = 0; cosType < 1024; ++cosType) {
        SCOPED_TRACE(cosType);
        // The marker value shows whether a refused lookup touched the output: it must still be
        // there afterwards.
        _DEV_DEVTYPE devType = 0xDEAD;
        const uint32_t rc = COSFactory::devTypeFromCOSType(cosType, &devType);
        const auto it = expected.find(cosType);
        if (it == expected.end()) {
            EXPECT_EQ(rc, DEV_TYPE_UNSUPPORT);
            EXPECT_EQ(devType, 0xDEADu);
        } else {
            EXPECT_EQ(rc, OK);
            EXPECT_EQ(devType, it->second);
        }
    }
}

// Spells out single cases the table loops cover only in bulk, and adds the null output pointers.
// COS type 2 is a gap, and 209 is one above the highest listed, 208.
TEST(COSFactory, ConversionEdgeCases) {
    _DEV_DEVTYPE devType = 0;
    EXPECT_EQ(COSFactory::devTypeFromCOSType(137, &devType), OK);
    EXPECT_EQ(devType, 64u);
    EXPECT_EQ(COSFactory::devTypeFromCOSType(2, &devType), DEV_TYPE_UNSUPPORT);
    EXPECT_EQ(COSFactory::devTypeFromCOSType(209, &devType), DEV_TYPE_UNSUPPORT);
    EXPECT_EQ(COSFactory::devTypeFromCOSType(202, nullptr), ARGUMENTBAD);

    size_t count = 0;
    _COSAPI_COSTYPE list[32] = {};
    ASSERT_EQ(COSFactory::cosTypesFromDevType(117, list, &count), OK);
    // 202 comes before 201, so the list follows the table's order and is not sorted by number.
    EXPECT_EQ(std::vector<uint32_t>(list, list + count), (std::vector<uint32_t>{202, 201, 203, 204, 206}));
    EXPECT_EQ(COSFactory::cosTypesFromDevType(25, nullptr, &count), DEV_TYPE_UNSUPPORT);
    EXPECT_EQ(COSFactory::cosTypesFromDevType(102, nullptr, &count), DEV_TYPE_UNSUPPORT);
    // The device type is a known one, so the error can only come from the missing count pointer.
    EXPECT_EQ(COSFactory::cosTypesFromDevType(117, list, nullptr), ARGUMENTBAD);
}

TEST(COSFactory, CoreSelectionMatchesTheTable) {
    const auto expected = parseCores();
    std::set<std::string> names;
    for (const auto& [cosType, core] : expected) {
        names.insert(core.name);
    }
    // Ties the number of distinct core names in the text to the enum, so a core kind added without
    // a line in kCoreText fails here even if no COS type selects it yet.
    EXPECT_EQ(names.size(), static_cast<size_t>(CoreKind::Count));

    for (uint32_t cosType = 0; cosType < 1024; ++cosType) {
        SCOPED_TRACE(cosType);
        const CoreSelection* selection = COSFactory::findCoreSelection(cosType);
        const auto it = expected.find(cosType);
        if (it == expected.end()) {
            EXPECT_EQ(selection, nullptr);
            continue;
        }
        // Fatal on purpose, since the lines below dereference the pointer.
        ASSERT_NE(selection, nullptr);
        EXPECT_EQ(selection->cosType, cosType);
        EXPECT_EQ(COSFactory::coreName(selection->kind), it->second.name);
        EXPECT_EQ(selection->hasArg, it->second.hasArg);
        EXPECT_EQ(selection->arg, it->second.arg);
    }
}

// Collects COS types that have a device type but no core selection; 3 qualifies through device
// type 7, while 2 has neither and stays out. The sets must be equal, so giving one of these types
// a core means removing it from kWithoutCore as well as adding it to kCoreText.
TEST(COSFactory, EveryEnumeratedCOSTypeWithoutCoreIsKnown) {
    std::set<uint32_t> withoutCore;
    for (uint32_t cosType = 0; cosType <= kCOSTypeMax; ++cosType) {
        _DEV_DEVTYPE devType = 0;
        if (COSFactory::devTypeFromCOSType(cosType, &devType) == OK &&
            COSFactory::findCoreSelection(cosType) == nullptr) {
            withoutCore.insert(cosType);
        }
    }
    EXPECT_EQ(withoutCore, kWithoutCore);
}

TEST(COSFactory, GetCommonCoreRefusesTypesWithoutCore) {
    // The address is a marker and is never dereferenced. It must survive the refused calls, which
    // shows that they leave the output alone.
    CommonCore* core = reinterpret_cast<CommonCore*>(0x1);
    EXPECT_EQ(COSFactory::getCommonCore(2, &core), NOT_SUPPORTED);
    EXPECT_EQ(COSFactory::getCommonCore(209, &core), NOT_SUPPORTED);
    EXPECT_EQ(COSFactory::getCommonCore(3, &core), NOT_SUPPORTED);
    EXPECT_EQ(core, reinterpret_cast<CommonCore*>(0x1));
    EXPECT_EQ(COSFactory::getCommonCore(202, nullptr), ARGUMENTBAD);
}

// Holds a copy of the selection, so the test can read it after the maker has returned. It keeps
// its value between calls.
CoreSelection g_lastSelection;
// Only compared as a pointer; there is no object behind it, so it must not be used or deleted.
CommonCore* const kFakeCore = reinterpret_cast<CommonCore*>(0x1000);

CommonCore* recordingMaker(const CoreSelection& selection) {
    g_lastSelection = selection;
    return kFakeCore;
}

// Plays a maker that cannot produce a core, which getCommonCore has to report as HOST_MEMORY.
CommonCore* failingMaker(const CoreSelection&) {
    return nullptr;
}

// Restores the maker of a core kind when the test ends.
class RegisteredCore {
public:
    // registerCore installs the new maker and returns the one it replaced, so a single call both
    // swaps and saves.
    RegisteredCore(CoreKind kind, CoreMaker maker) : kind_(kind), previous_(COSFactory::registerCore(kind, maker)) {}
    // Runs on every exit from the scope, including the early return of a failed ASSERT, so the
    // fake maker does not leak into later tests.
    ~RegisteredCore() { COSFactory::registerCore(kind_, previous_); }

private:
    CoreKind kind_;
    CoreMaker previous_;
};

TEST(COSFactory, RegisteredCoreIsMadeWithItsSelection) {
    // The kind is looked up through a COS type that selects it. 172, 56 and 178 share this kind,
    // so one registration serves all three cases.
    const CoreKind kind = COSFactory::findCoreSelection(172)->kind;
    RegisteredCore registered(kind, recordingMaker);

    struct Case {
        uint32_t cosType;
        bool hasArg;
        uint32_t arg;
    };
    // The same core made with a sleep of 10, with none, and with an explicit 0.
    for (const Case& c : {Case{172, true, 10}, Case{56, false, 0}, Case{178, true, 0}}) {
        SCOPED_TRACE(c.cosType);
        CommonCore* core = nullptr;
        ASSERT_EQ(COSFactory::getCommonCore(c.cosType, &core), OK);
        EXPECT_EQ(core, kFakeCore);
        EXPECT_EQ(g_lastSelection.cosType, c.cosType);
        // 56 and 178 both carry an `arg` of 0, so only this flag shows that the explicit 0 reached
        // the maker as an argument.
        EXPECT_EQ(g_lastSelection.hasArg, c.hasArg);
        EXPECT_EQ(g_lastSelection.arg, c.arg);
    }
}

TEST(COSFactory, CoreThatCannotBeMadeIsOutOfMemory) {
    // The guard must stay a named variable: a temporary would be destroyed at the end of this
    // statement and restore the real maker before the call below.
    RegisteredCore registered(COSFactory::findCoreSelection(202)->kind, failingMaker);
    CommonCore* core = nullptr;
    EXPECT_EQ(COSFactory::getCommonCore(202, &core), HOST_MEMORY);
    EXPECT_EQ(core, nullptr);
}

}  // namespace
