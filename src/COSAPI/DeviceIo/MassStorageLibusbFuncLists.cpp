// Function lists of the USB bulk-only disk transport rows: the transport's
// common Connect, DisConnect, SendCmd and Reset and the row's own
// enumerator, which matches by the ids of MassStorageLibusb_MatchRows().
#include "DeviceIo/DeviceCatalogue.h"
#include "DeviceIo/MassStorageLibusb.h"

#define MASSSTORAGE_LIBUSB_FUNCS(enumerator)                                                          \
    {enumerator, MassStorage_Connect_Ex_Libusb, MassStorage_DisConnect_Ex_Libusb, MassStorage_SendCmd_Ex_Libusb, \
     MassStorage_Reset_Ex_Libusb}

const DevFuncList g_MassBlockDisk_FuncList = MASSSTORAGE_LIBUSB_FUNCS(MassStorage_EnumDevice_BlockDisk_Ex_Libusb);  // type 24
const DevFuncList g_MassFPDiskLoader_FuncList = MASSSTORAGE_LIBUSB_FUNCS(MassStorage_EnumDevice_FPDiskLoader_Ex_Libusb);  // type 28
const DevFuncList g_MassFenuxH407_FuncList = MASSSTORAGE_LIBUSB_FUNCS(MassStorage_EnumDevice_FenuxH407_Ex_Libusb);  // type 34
const DevFuncList g_MassSarvekDisk_FuncList = MASSSTORAGE_LIBUSB_FUNCS(MassStorage_EnumDevice_SarvekDisk_Ex_Libusb);  // type 43
const DevFuncList g_MassTaxDisk_FuncList = MASSSTORAGE_LIBUSB_FUNCS(MassStorage_EnumDevice_TaxDisk_Ex_Libusb);  // type 50
const DevFuncList g_MassBlock2Disk_FuncList = MASSSTORAGE_LIBUSB_FUNCS(MassStorage_EnumDevice_Block2Disk_Ex_Libusb);  // type 107
const DevFuncList g_MassZQDisk_FuncList = MASSSTORAGE_LIBUSB_FUNCS(MassStorage_EnumDevice_ZQDisk_Ex_Libusb);  // type 108
