/*
 * Pins the built-in device catalogue and the tables that match hardware to it. kRows is a
 * hand-written copy of the expected slots: device type, function list and transport. The tests
 * compare it with g_DevSlots, and also derive from its transport column which types each match
 * table must contain. The remaining tests probe single USB ids and SCSI vendor names against the
 * rows found by device type. Everything compared is table data, so no device is needed. A new
 * catalogue row has to be added to kRows, and to the counts below, in the same position.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

#include "DeviceIo/BtEWallet.h"
#include "DeviceIo/DeviceCatalogue.h"
#include "DeviceIo/ScsiVendorTable.h"
#include "DeviceIo/UsbMatchTable.h"

namespace {

// The test's own grouping of the rows. It decides which match table must hold a type; SERIAL and
// BLUETOOTH rows have none among the tables compared here.
enum class Transport { USBWBF, HID, CCID, MASS_SCSI, MASS_LIBUSB, SERIAL, BLUETOOTH };

// One expected slot. The position in kRows is the slot number, and it does not follow the type: 13
// stands first, and 32 and 33 come between 27 and 28.
struct Row {
    uint32_t type;
    const DevFuncList* list;
    Transport transport;
};

// The built-in rows in slot order.
const Row kRows[] = {
    {13, &g_CCID_FuncList, Transport::CCID},
    {5, &g_Hid_EWallet_Enterprise_FuncList, Transport::HID},
    {6, &g_Hid_EWallet_Solo_FuncList, Transport::HID},
    {7, &g_Hid_EWallet_Admin_FuncList, Transport::HID},
    {8, &g_Hid_EWallet_Bio_FuncList, Transport::HID},
    {9, &g_Hid_CommonKey_FuncList, Transport::HID},
    {10, &g_Hid_FPKey_FuncList, Transport::HID},
    {11, &g_Hid_Kolbrin_FuncList, Transport::HID},
    {12, &g_Hid_J4_FuncList, Transport::HID},
    {15, &g_BluetoothCommon_FuncList, Transport::BLUETOOTH},
    {16, &g_MassStorage_FuncList, Transport::MASS_SCSI},
    {17, &g_MassDulk3639_FuncList, Transport::MASS_SCSI},
    {18, &g_MassDulk3861_FuncList, Transport::MASS_SCSI},
    {19, &g_MassDulk261_FuncList, Transport::MASS_SCSI},
    {20, &g_SerailComm_FuncList, Transport::SERIAL},
    {21, &g_Hid_SKFKey_FuncList, Transport::HID},
    {22, &g_Hid_FPModuleKey_FuncList, Transport::HID},
    {23, &g_MassQOLNDisk_FuncList, Transport::MASS_SCSI},
    {24, &g_MassBlockDisk_FuncList, Transport::MASS_LIBUSB},
    {25, &g_Hid_EWallet_Zelq_FuncList, Transport::HID},
    {26, &g_Hid_MultiCard_Reader_FuncList, Transport::HID},
    {27, &g_MassBolmiDisk1_FuncList, Transport::MASS_SCSI},
    {32, &g_MassBolmiDisk2_FuncList, Transport::MASS_SCSI},
    {33, &g_MassBolmiDisk3_FuncList, Transport::MASS_SCSI},
    {28, &g_MassFPDiskLoader_FuncList, Transport::MASS_LIBUSB},
    {29, &g_Hid_FPModule_FuncList, Transport::HID},
    {30, &g_USBWBF_FuncList, Transport::USBWBF},
    {31, &g_MassFPDisk_TestCOS_FuncList, Transport::MASS_SCSI},
    {34, &g_MassFenuxH407_FuncList, Transport::MASS_LIBUSB},
    {35, &g_Hid_Tindra5_FuncList, Transport::HID},
    {36, &g_Hid_Tindra5Loader_FuncList, Transport::HID},
    {37, &g_Hid_WBFLoader_FuncList, Transport::HID},
    {38, &g_MassTFCard_FuncList, Transport::MASS_SCSI},
    {39, &g_BluetoothKeyboard_FuncList, Transport::BLUETOOTH},
    {42, &g_Hid_Tindra5_QMR_FuncList, Transport::HID},
    {43, &g_MassSarvekDisk_FuncList, Transport::MASS_LIBUSB},
    {44, &g_Hid_Tindra5_TEMRAK_FuncList, Transport::HID},
    {45, &g_Hid_Legacy_GMKey_FuncList, Transport::HID},
    {46, &g_Hid_Obrant_FuncList, Transport::HID},
    {47, &g_USBWBF_MOH_QMR_FuncList, Transport::USBWBF},
    {48, &g_USBWBF_MOCH_QMR_FuncList, Transport::USBWBF},
    {49, &g_Hid_MOCH_QMR_FuncList, Transport::HID},
    {50, &g_MassTaxDisk_FuncList, Transport::MASS_LIBUSB},
    {52, &g_CCID_THMLoader_FuncList, Transport::CCID},
    {53, &g_Hid_HD_Obrant_FuncList, Transport::HID},
    {54, &g_USBWBF_MOS_Obrant_FuncList, Transport::USBWBF},
    {55, &g_USBWBF_MOH_H656_FuncList, Transport::USBWBF},
    {56, &g_Hid_MOCHLoader_FuncList, Transport::HID},
    {57, &g_Hid_Vein_Sarvek_FuncList, Transport::HID},
    {58, &g_USBWBF_MOH_7KEW_FuncList, Transport::USBWBF},
    {59, &g_Hid_MOCLoader_FuncList, Transport::HID},
    {60, &g_BluetoothPrinter_FuncList, Transport::BLUETOOTH},
    {61, &g_Hid_H418_FuncList, Transport::HID},
    {62, &g_Hid_H418Loader_FuncList, Transport::HID},
    {63, &g_Hid_Vatri_FuncList, Transport::HID},
    {64, &g_USBWBF_Vatri_FuncList, Transport::USBWBF},
    {65, &g_USBWBF_MOS_H645_OC263_FuncList, Transport::USBWBF},
    {66, &g_USBWBF_MOS_H645_W5_FuncList, Transport::USBWBF},
    {67, &g_USBWBF_DUKO_FuncList, Transport::USBWBF},
    {68, &g_USBWBF_MOCH_5KUL_FuncList, Transport::USBWBF},
    {69, &g_USBWBF_MOCH_859_7KEW_FuncList, Transport::USBWBF},
    {70, &g_USBWBF_MOCH_859_ZQ_FuncList, Transport::USBWBF},
    {71, &g_USBWBF_MOCH_UDREMO_FuncList, Transport::USBWBF},
    {72, &g_USBWBF_MOCH_QMR_8R51_FuncList, Transport::USBWBF},
    {73, &g_USBWBF_MOCH_H529_FuncList, Transport::USBWBF},
    {74, &g_USBWBF_MOS_GUMOL_ZEB41_FuncList, Transport::USBWBF},
    {75, &g_USBWBF_MOS_GUMOL_W5_FuncList, Transport::USBWBF},
    {76, &g_USBWBF_DUKO_Loader_FuncList, Transport::USBWBF},
    {77, &g_USBWBF_MOCH_QW57_FuncList, Transport::USBWBF},
    {78, &g_USBWBF_DUKO96_FuncList, Transport::USBWBF},
    {79, &g_USBWBF_Mirrock_FuncList, Transport::USBWBF},
    {80, &g_Hid_Harnexo_FuncList, Transport::HID},
    {81, &g_Hid_KTE859_FuncList, Transport::HID},
    {82, &g_USBWBF_Quidar_FuncList, Transport::USBWBF},
    {83, &g_Hid_QuidarLoader_FuncList, Transport::HID},
    {84, &g_USBWBF_Bernisk_FuncList, Transport::USBWBF},
    {85, &g_USBWBF_MOCH_ZQ362_FuncList, Transport::USBWBF},
    {86, &g_USBWBF_MOCH_ZQ384_FuncList, Transport::USBWBF},
    {87, &g_USBWBF_ZQ390_FuncList, Transport::USBWBF},
    {89, &g_USBWBF_MOCH_ZQ379_FuncList, Transport::USBWBF},
    {90, &g_Hid_ZQ379Loader_FuncList, Transport::HID},
    {91, &g_Hid_ZQ379_FuncList, Transport::HID},
    {92, &g_USBWBF_MOCH_Keyboard_FuncList, Transport::USBWBF},
    {93, &g_USBWBF_Mock_SPI_FuncList, Transport::USBWBF},
    {94, &g_USBWBF_ZQ438_FuncList, Transport::USBWBF},
    {95, &g_USBWBF_DizaBootloader_FuncList, Transport::USBWBF},
    {96, &g_Hid_ZQ416Loader_FuncList, Transport::HID},
    {97, &g_USBWBF_K5E859D_FuncList, Transport::USBWBF},
    {98, &g_USBWBF_ZQ405_FuncList, Transport::USBWBF},
    {99, &g_USBWBF_Vein_Sarvek_FuncList, Transport::USBWBF},
    {100, &g_USBWBF_ZQ447_FuncList, Transport::USBWBF},
    {101, &g_USBWBF_ZQ5XX_FuncList, Transport::USBWBF},
    {103, &g_Hid_ZQ438Loader_FuncList, Transport::HID},
    {104, &g_USBWBF_MOCH_Fido_7kew_FuncList, Transport::USBWBF},
    {105, &g_USBWBF_SKFKey_FuncList, Transport::USBWBF},
    {106, &g_USBWBF_Common80_FuncList, Transport::USBWBF},
    {107, &g_MassBlock2Disk_FuncList, Transport::MASS_LIBUSB},
    {108, &g_MassZQDisk_FuncList, Transport::MASS_LIBUSB},
    {109, &g_USBWBF_ZQ438B_FuncList, Transport::USBWBF},
    {110, &g_USBWBF_ZQ416_FuncList, Transport::USBWBF},
    {111, &g_Hid_RW817_FuncList, Transport::HID},
    {112, &g_Hid_RW817Loader_FuncList, Transport::HID},
    {113, &g_USBWBF_V291_FuncList, Transport::USBWBF},
    {115, &g_USBWBF_WirelessKey_FuncList, Transport::USBWBF},
    {116, &g_USBWBF_Common96_FuncList, Transport::USBWBF},
    {117, &g_USBWBF_Common160_FuncList, Transport::USBWBF},
    {118, &g_USBWBF_DownloadTool_FuncList, Transport::USBWBF},
};

// Compares each slot with kRows by position, then checks that every slot behind the built-in rows
// is free. Moving a row fails here even if its contents are right.
TEST(DeviceCatalogue, BuiltinRowsFillTheFirstSlotsInOrder) {
    // An ASSERT, so that a wrong count stops the test before the slots are walked. By transport it
    // is 47 USBWBF + 37 HID + 2 CCID + 10 MASS_SCSI + 7 MASS_LIBUSB + 1 SERIAL + 3 BLUETOOTH =
    // 107.
    ASSERT_EQ(std::size(kRows), 107u);
    std::set<uint32_t> types;
    for (size_t slot = 0; slot < std::size(kRows); ++slot) {
        const DeviceSlot* record = g_DevSlots[slot];
        EXPECT_EQ(record->devType, kRows[slot].type) << "slot " << slot;
        EXPECT_EQ(record->list, kRows[slot].list) << "slot " << slot;
        // Without list, the row keeps its type.
        EXPECT_EQ(unlistedSlot(record)->devType, kRows[slot].type) << "slot " << slot;
        EXPECT_EQ(unlistedSlot(record)->list, nullptr) << "slot " << slot;
        // A set keeps one copy of each type, so a repeated type makes it smaller than kRows, which
        // the check after the loop notices.
        types.insert(kRows[slot].type);
    }
    EXPECT_EQ(types.size(), std::size(kRows)) << "a device type appears twice";
    // Free slots are recognised by address: each points to the one shared kFreeDeviceSlot, not to
    // an empty record of its own and not to null.
    for (size_t slot = std::size(kRows); slot < kDeviceIoSlotCount; ++slot) {
        EXPECT_EQ(g_DevSlots[slot], &kFreeDeviceSlot) << "slot " << slot;
        EXPECT_EQ(kFreeDeviceSlot.devType, 0u);
        EXPECT_EQ(kFreeDeviceSlot.list, nullptr);
    }
}

// Compares function pointers without calling them. All three lists share disconnect, send and
// reset; enumeration differs for each, and only the printer has its own connect function. A copied
// row that kept the wrong enumerator would fail here.
TEST(DeviceCatalogue, BluetoothRowsAreWiredToTheirTransport) {
    const struct {
        const DevFuncList* list;
        DeviceIo_EnumDeviceFn enumerate;
        DeviceIo_ConnectFn connect;
    } rows[] = {
        {&g_BluetoothCommon_FuncList, BtEWallet_EnumDevice_Common_Ex, BtEWallet_Connect_Ex},
        {&g_BluetoothKeyboard_FuncList, BtEWallet_EnumDevice_Keyboard_Ex, BtEWallet_Connect_Ex},
        {&g_BluetoothPrinter_FuncList, BtEWallet_EnumDevice_Printer_Ex, BtEWallet_Connect_Printer_Ex},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(row.list->EnumDevice, row.enumerate);
        EXPECT_EQ(row.list->Connect, row.connect);
        EXPECT_EQ(row.list->DisConnect, BtEWallet_DisConnect_Ex);
        EXPECT_EQ(row.list->SendCmd, BtEWallet_SendCmd_Ex);
        EXPECT_EQ(row.list->Reset, BtEWallet_Reset_Ex);
    }
}

// Every row of a match table belongs to a catalogue row of that transport,
// and every catalogue row of a matching transport has its match data.
TEST(DeviceCatalogue, MatchTablesCoverTheirTransportsRows) {
    // Pairs a transport with the device types found in its match table.
    struct Table {
        Transport transport;
        std::set<uint32_t> types;
    };
    // The order matters: the lines below fill the entries by index, so entry 0 must be USBWBF, 1
    // HID, 2 CCID, 3 MASS_LIBUSB and 4 MASS_SCSI.
    Table tables[] = {{Transport::USBWBF, {}}, {Transport::HID, {}}, {Transport::CCID, {}},
                      {Transport::MASS_LIBUSB, {}}, {Transport::MASS_SCSI, {}}};
    for (const auto& r : USBWBF_MatchRows()) tables[0].types.insert(r.devType);
    for (const auto& r : Hid_MatchRows()) tables[1].types.insert(r.devType);
    for (const auto& r : CCID_MatchRows()) tables[2].types.insert(r.devType);
    for (const auto& r : MassStorageLibusb_MatchRows()) tables[3].types.insert(r.devType);
    for (const auto& r : MassStorageScsi_VendorRows()) tables[4].types.insert(r.devType);
    // The sets drop repeated types, so the row counts are checked apart from them. Each count
    // equals the number of kRows entries with that transport, which together with equal sets means
    // one match row per type.
    EXPECT_EQ(USBWBF_MatchRows().size(), 47u);
    EXPECT_EQ(Hid_MatchRows().size(), 37u);
    EXPECT_EQ(CCID_MatchRows().size(), 2u);
    EXPECT_EQ(MassStorageLibusb_MatchRows().size(), 7u);
    EXPECT_EQ(MassStorageScsi_VendorRows().size(), 10u);
    for (const Table& table : tables) {
        std::set<uint32_t> expected;
        for (const Row& row : kRows) {
            if (row.transport == table.transport) expected.insert(row.type);
        }
        // Equality works both ways: a match row without a catalogue row and a catalogue row
        // without match data both fail.
        EXPECT_EQ(table.types, expected);
    }
}

// One probe: the match row of this type is asked about a vendor and product id, and accepted is
// the answer it must give.
struct IdCheck {
    uint32_t type;
    uint16_t vendor;
    uint16_t product;
    bool accepted;
};

// Probes chosen ids in four tables, mostly at the edges of what a row takes, and goes through
// every product id for the row with the longest list tested here.
TEST(DeviceCatalogue, UsbIdSpotChecks) {
    // Vendor and product must both fit: row 117 takes 0x9c6d:0x7081 but not the same product under
    // 0x7e4b. Row 95 takes 0x1000 and 0x1002 but not 0x1001, so these are single values and not a
    // range. Row 116 takes 0x805f and refuses 0x8060, the end of its block. For row 106, 0x801f
    // and 0x8030 lie just outside its block on either side.
    const IdCheck usbwbf[] = {
        {117, 0x9c6d, 0x7081, true},  {117, 0x7e4b, 0x7081, false}, {117, 0x9c6d, 0x7082, false},
        {48, 0x7e4b, 0x0f09, true},   {30, 0x7e4b, 0x0201, true},   {95, 0x1c7a, 0x1000, true},
        {95, 0x1c7a, 0x1002, true},   {95, 0x1c7a, 0x1001, false},  {116, 0x7e4b, 0x8050, true},
        {116, 0x7e4b, 0x805f, true},  {116, 0x7e4b, 0x8060, false}, {89, 0x7e4b, 0x105b, true},
        {106, 0x7e4b, 0x801f, false}, {106, 0x7e4b, 0x8030, false}, {106, 0x7e4b, 0x1057, false},
        {106, 0x1c7a, 0x1055, false},
    };
    for (const IdCheck& c : usbwbf) {
        const UsbMatchRow* row = UsbMatch_FindRow(USBWBF_MatchRows(), c.type);
        // The lookup gives null for a type that is not in the table, so this has to stop the test
        // before the row is dereferenced.
        ASSERT_NE(row, nullptr) << c.type;
        EXPECT_EQ(UsbMatch_Accepts(*row, c.vendor, c.product), c.accepted)
            << c.type << " " << std::hex << c.vendor << ":" << c.product;
    }

    // Row 106: vendor 0x7e4b with exactly 20 product ids.
    const UsbMatchRow* common80 = UsbMatch_FindRow(USBWBF_MatchRows(), 106);
    ASSERT_NE(common80, nullptr);
    std::set<uint16_t> accepted;
    // The counter is wider than a product id. A 16-bit one would wrap from 0xffff to 0 and the
    // loop would not end.
    for (uint32_t product = 0; product <= 0xffff; ++product) {
        if (UsbMatch_Accepts(*common80, 0x7e4b, static_cast<uint16_t>(product))) accepted.insert(product);
    }
    std::set<uint16_t> expected = {0x1055, 0x1056, 0x105a, 0x8001};
    // Adds the 16 ids from 0x8020 to 0x802f to the four single ones, which gives the 20 expected.
    // Comparing whole sets also catches a wrong id that leaves the count unchanged.
    for (uint16_t p = 0x8020; p <= 0x802f; ++p) expected.insert(p);
    EXPECT_EQ(accepted.size(), 20u);
    EXPECT_EQ(accepted, expected);

    // Rows may overlap: 0x0f22 is taken by both 46 and 90, and kJ4ProductId by both 12 and 26. An
    // id alone therefore does not settle the device type; each row answers only for itself. Row 46
    // also has a gap, taking 0x0f22 and 0x0f2f but not 0x0f24.
    const IdCheck hid[] = {
        {49, 0x7e4b, 0x0f09, true}, {12, 0x7e4b, kJ4ProductId, true}, {26, 0x7e4b, kJ4ProductId, true},
        {46, 0x7e4b, 0x0f22, true}, {90, 0x7e4b, 0x0f22, true},        {46, 0x7e4b, 0x0f2f, true},
        {46, 0x7e4b, 0x0f24, false}, {42, 0x7e4b, 0x0f39, true},       {21, 0x7e4b, 0x100c, true},
        {5, 0x7e4b, 0x0102, true},   {5, 0x9c6d, 0x0102, false},
    };
    for (const IdCheck& c : hid) {
        const UsbMatchRow* row = UsbMatch_FindRow(Hid_MatchRows(), c.type);
        ASSERT_NE(row, nullptr) << c.type;
        EXPECT_EQ(UsbMatch_Accepts(*row, c.vendor, c.product), c.accepted) << c.type;
    }

    // Row 13 takes ids from several vendors. It must refuse 0x0925:0x9026, which belongs to row
    // 52, the other CCID type.
    const IdCheck ccid[] = {
        {13, 0x1122, 0x0010, true}, {13, 0x04e6, 0x5720, true}, {13, 0x23a4, 0x020b, true},
        {13, 0x0925, 0x9026, false}, {52, 0x0925, 0x9026, true},
    };
    for (const IdCheck& c : ccid) {
        const UsbMatchRow* row = UsbMatch_FindRow(CCID_MatchRows(), c.type);
        ASSERT_NE(row, nullptr) << c.type;
        EXPECT_EQ(UsbMatch_Accepts(*row, c.vendor, c.product), c.accepted) << c.type;
    }

    // The ids of row 28 are written in decimal; 28779 and 32890 are 0x706b and 0x807a. Rows 107
    // and 108 share a vendor, and 0x0d11 must be taken by the first and refused by the second.
    const IdCheck disks[] = {
        {24, 0x7e4b, 0x0d10, true}, {28, 28779, 32890, true}, {34, 0x7e4b, 0x0f02, true},
        {43, 0x7e4b, 0x0d0f, true}, {50, 0x7e4b, 0x0d06, true}, {107, 0x7e4b, 0x0d11, true},
        {108, 0x7e4b, 0x0d13, true}, {108, 0x7e4b, 0x0d11, false},
    };
    for (const IdCheck& c : disks) {
        const UsbMatchRow* row = UsbMatch_FindRow(MassStorageLibusb_MatchRows(), c.type);
        ASSERT_NE(row, nullptr) << c.type;
        EXPECT_EQ(UsbMatch_Accepts(*row, c.vendor, c.product), c.accepted) << c.type;
    }
    // Type 49 is a HID row, found above in the HID table, so a lookup in the USBWBF table must
    // give null and not some neighbouring row.
    EXPECT_EQ(UsbMatch_FindRow(USBWBF_MatchRows(), 49), nullptr);
}

// Checks which vendor names each MASS_SCSI row lets through, with the row looked up by device type
// as in the USB tests.
TEST(DeviceCatalogue, ScsiVendorFilters) {
    // Row 16 takes three of the names, while row 38 takes "TRVX" and refuses "Vosk". Names are
    // compared exactly: "generic" fails on case and "Generic " on its trailing space, so padding
    // has to be removed before the name is passed in.
    const struct {
        uint32_t type;
        const char* vendor;
        bool accepted;
    } checks[] = {
        {16, "Generic", true}, {16, "Vosk", true}, {16, "TRVX", true}, {16, "Dulk", false},
        {23, "Generic", true}, {27, "Generic", true}, {31, "Generic", true}, {32, "Generic", true},
        {33, "Generic", true}, {17, "Initio", true}, {18, "Dulk", true}, {19, "Initio", true},
        {19, "Generic", false}, {38, "TRVX", true}, {38, "Vosk", false}, {16, "generic", false},
        {16, "Generic ", false},
    };
    for (const auto& c : checks) {
        const ScsiVendorRow* row = ScsiVendor_FindRow(c.type);
        ASSERT_NE(row, nullptr) << c.type;
        EXPECT_EQ(ScsiVendor_Accepts(*row, c.vendor), c.accepted) << c.type << " " << c.vendor;
    }
    // Type 24 is a mass storage row too, but of the MASS_LIBUSB transport, so it has USB ids and
    // no vendor row here.
    EXPECT_EQ(ScsiVendor_FindRow(24), nullptr);
}

}  // namespace
