// The built-in rows of the device catalogue in slot order: device type,
// function list and transport. DEVICEIO_CATALOGUE_ROWS(X) calls
// X(type, list, transport) once per row.
#pragma once

// clang-format off
#define DEVICEIO_CATALOGUE_ROWS(X) \
    X( 13, g_CCID_FuncList,                   CCID) \
    X(  5, g_Hid_EWallet_Enterprise_FuncList, HID) \
    X(  6, g_Hid_EWallet_Solo_FuncList,       HID) \
    X(  7, g_Hid_EWallet_Admin_FuncList,      HID) \
    X(  8, g_Hid_EWallet_Bio_FuncList,        HID) \
    X(  9, g_Hid_CommonKey_FuncList,          HID) \
    X( 10, g_Hid_FPKey_FuncList,              HID) \
    X( 11, g_Hid_Kolbrin_FuncList,            HID) \
    X( 12, g_Hid_J4_FuncList,                 HID) \
    X( 15, g_BluetoothCommon_FuncList,        BLUETOOTH) \
    X( 16, g_MassStorage_FuncList,            MASS_SCSI) \
    X( 17, g_MassDulk3639_FuncList,           MASS_SCSI) \
    X( 18, g_MassDulk3861_FuncList,           MASS_SCSI) \
    X( 19, g_MassDulk261_FuncList,            MASS_SCSI) \
    X( 20, g_SerailComm_FuncList,             SERIAL) \
    X( 21, g_Hid_SKFKey_FuncList,             HID) \
    X( 22, g_Hid_FPModuleKey_FuncList,        HID) \
    X( 23, g_MassQOLNDisk_FuncList,           MASS_SCSI) \
    X( 24, g_MassBlockDisk_FuncList,          MASS_LIBUSB) \
    X( 25, g_Hid_EWallet_Zelq_FuncList,       HID) \
    X( 26, g_Hid_MultiCard_Reader_FuncList,   HID) \
    X( 27, g_MassBolmiDisk1_FuncList,         MASS_SCSI) \
    X( 32, g_MassBolmiDisk2_FuncList,         MASS_SCSI) \
    X( 33, g_MassBolmiDisk3_FuncList,         MASS_SCSI) \
    X( 28, g_MassFPDiskLoader_FuncList,       MASS_LIBUSB) \
    X( 29, g_Hid_FPModule_FuncList,           HID) \
    X( 30, g_USBWBF_FuncList,                 USBWBF) \
    X( 31, g_MassFPDisk_TestCOS_FuncList,     MASS_SCSI) \
    X( 34, g_MassFenuxH407_FuncList,          MASS_LIBUSB) \
    X( 35, g_Hid_Tindra5_FuncList,            HID) \
    X( 36, g_Hid_Tindra5Loader_FuncList,      HID) \
    X( 37, g_Hid_WBFLoader_FuncList,          HID) \
    X( 38, g_MassTFCard_FuncList,             MASS_SCSI) \
    X( 39, g_BluetoothKeyboard_FuncList,      BLUETOOTH) \
    X( 42, g_Hid_Tindra5_QMR_FuncList,        HID) \
    X( 43, g_MassSarvekDisk_FuncList,         MASS_LIBUSB) \
    X( 44, g_Hid_Tindra5_TEMRAK_FuncList,     HID) \
    X( 45, g_Hid_Legacy_GMKey_FuncList,       HID) \
    X( 46, g_Hid_Obrant_FuncList,             HID) \
    X( 47, g_USBWBF_MOH_QMR_FuncList,         USBWBF) \
    X( 48, g_USBWBF_MOCH_QMR_FuncList,        USBWBF) \
    X( 49, g_Hid_MOCH_QMR_FuncList,           HID) \
    X( 50, g_MassTaxDisk_FuncList,            MASS_LIBUSB) \
    X( 52, g_CCID_THMLoader_FuncList,         CCID) \
    X( 53, g_Hid_HD_Obrant_FuncList,          HID) \
    X( 54, g_USBWBF_MOS_Obrant_FuncList,      USBWBF) \
    X( 55, g_USBWBF_MOH_H656_FuncList,        USBWBF) \
    X( 56, g_Hid_MOCHLoader_FuncList,         HID) \
    X( 57, g_Hid_Vein_Sarvek_FuncList,        HID) \
    X( 58, g_USBWBF_MOH_7KEW_FuncList,        USBWBF) \
    X( 59, g_Hid_MOCLoader_FuncList,          HID) \
    X( 60, g_BluetoothPrinter_FuncList,       BLUETOOTH) \
    X( 61, g_Hid_H418_FuncList,               HID) \
    X( 62, g_Hid_H418Loader_FuncList,         HID) \
    X( 63, g_Hid_Vatri_FuncList,              HID) \
    X( 64, g_USBWBF_Vatri_FuncList,           USBWBF) \
    X( 65, g_USBWBF_MOS_H645_OC263_FuncList,  USBWBF) \
    X( 66, g_USBWBF_MOS_H645_W5_FuncList,     USBWBF) \
    X( 67, g_USBWBF_DUKO_FuncList,            USBWBF) \
    X( 68, g_USBWBF_MOCH_5KUL_FuncList,       USBWBF) \
    X( 69, g_USBWBF_MOCH_859_7KEW_FuncList,   USBWBF) \
    X( 70, g_USBWBF_MOCH_859_ZQ_FuncList,     USBWBF) \
    X( 71, g_USBWBF_MOCH_UDREMO_FuncList,     USBWBF) \
    X( 72, g_USBWBF_MOCH_QMR_8R51_FuncList,   USBWBF) \
    X( 73, g_USBWBF_MOCH_H529_FuncList,       USBWBF) \
    X( 74, g_USBWBF_MOS_GUMOL_ZEB41_FuncList, USBWBF) \
    X( 75, g_USBWBF_MOS_GUMOL_W5_FuncList,    USBWBF) \
    X( 76, g_USBWBF_DUKO_Loader_FuncList,     USBWBF) \
    X( 77, g_USBWBF_MOCH_QW57_FuncList,       USBWBF) \
    X( 78, g_USBWBF_DUKO96_FuncList,          USBWBF) \
    X( 79, g_USBWBF_Mirrock_FuncList,         USBWBF) \
    X( 80, g_Hid_Harnexo_FuncList,            HID) \
    X( 81, g_Hid_KTE859_FuncList,             HID) \
    X( 82, g_USBWBF_Quidar_FuncList,          USBWBF) \
    X( 83, g_Hid_QuidarLoader_FuncList,       HID) \
    X( 84, g_USBWBF_Bernisk_FuncList,         USBWBF) \
    X( 85, g_USBWBF_MOCH_ZQ362_FuncList,      USBWBF) \
    X( 86, g_USBWBF_MOCH_ZQ384_FuncList,      USBWBF) \
    X( 87, g_USBWBF_ZQ390_FuncList,           USBWBF) \
    X( 89, g_USBWBF_MOCH_ZQ379_FuncList,      USBWBF) \
    X( 90, g_Hid_ZQ379Loader_FuncList,        HID) \
    X( 91, g_Hid_ZQ379_FuncList,              HID) \
    X( 92, g_USBWBF_MOCH_Keyboard_FuncList,   USBWBF) \
    X( 93, g_USBWBF_Mock_SPI_FuncList,        USBWBF) \
    X( 94, g_USBWBF_ZQ438_FuncList,           USBWBF) \
    X( 95, g_USBWBF_DizaBootloader_FuncList,  USBWBF) \
    X( 96, g_Hid_ZQ416Loader_FuncList,        HID) \
    X( 97, g_USBWBF_K5E859D_FuncList,         USBWBF) \
    X( 98, g_USBWBF_ZQ405_FuncList,           USBWBF) \
    X( 99, g_USBWBF_Vein_Sarvek_FuncList,     USBWBF) \
    X(100, g_USBWBF_ZQ447_FuncList,           USBWBF) \
    X(101, g_USBWBF_ZQ5XX_FuncList,           USBWBF) \
    X(103, g_Hid_ZQ438Loader_FuncList,        HID) \
    X(104, g_USBWBF_MOCH_Fido_7kew_FuncList,  USBWBF) \
    X(105, g_USBWBF_SKFKey_FuncList,          USBWBF) \
    X(106, g_USBWBF_Common80_FuncList,        USBWBF) \
    X(107, g_MassBlock2Disk_FuncList,         MASS_LIBUSB) \
    X(108, g_MassZQDisk_FuncList,             MASS_LIBUSB) \
    X(109, g_USBWBF_ZQ438B_FuncList,          USBWBF) \
    X(110, g_USBWBF_ZQ416_FuncList,           USBWBF) \
    X(111, g_Hid_RW817_FuncList,              HID) \
    X(112, g_Hid_RW817Loader_FuncList,        HID) \
    X(113, g_USBWBF_V291_FuncList,            USBWBF) \
    X(115, g_USBWBF_WirelessKey_FuncList,     USBWBF) \
    X(116, g_USBWBF_Common96_FuncList,        USBWBF) \
    X(117, g_USBWBF_Common160_FuncList,       USBWBF) \
    X(118, g_USBWBF_DownloadTool_FuncList,    USBWBF)
// clang-format on
