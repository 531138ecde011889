// The Bluetooth keyboard and printer: their cores and families, the
// refusal of every call by the Bluetooth transport, and the frames the
// exchange would send over a working one.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "APIs/BaseAPIEx/BaseAPIEx_Bluetooth.h"
#include "APIs/DevAPI/passthrough/DevAPI_BluetoothKeyboard.h"
#include "APIs/DevAPI/passthrough/DevAPI_BluetoothPrinter.h"
#include "APIs/PrinterAPI/PrinterAPI_BluetoothPrinter.h"
#include "COSAPI.h"
#include "COSAPI/Protocols/SimModuleFrame.h"
#include "COSFactory.h"
#include "COSInstance.h"
#include "DeviceIo/DeviceCatalogue.h"
#include "DeviceIo/DeviceIoRet.h"
#include "Protocols/CmdProtocal_Bluetooth.h"
#include "Protocols/CmdSet_SModule.h"
#include "Protocols/CmdSet_SModuleBin.h"
#include "Protocols/CmdSet_UKeyEx.h"

namespace {

using Bytes = std::vector<uint8_t>;

TEST(BluetoothCores, YieldTheirFamilies) {
    const struct {
        _COSAPI_COSTYPE type;
        bool printer;
    } rows[] = {{42, false}, {69, true}};
    for (const auto& row : rows) {
        COSInstance* instance = nullptr;
        ASSERT_EQ(COSFactory::getCOSInstance(nullptr, row.type, &instance), OK);
        EXPECT_NE(dynamic_cast<BaseAPIEx_Bluetooth*>(instance->baseAPI()), nullptr);
        if (row.printer) {
            EXPECT_NE(dynamic_cast<DevAPI_BluetoothPrinter*>(instance->devAPI()), nullptr);
            EXPECT_NE(dynamic_cast<PrinterAPI_BluetoothPrinter*>(instance->printerAPI()), nullptr);
        } else {
            EXPECT_NE(dynamic_cast<DevAPI_BluetoothKeyboard*>(instance->devAPI()), nullptr);
            EXPECT_EQ(instance->printerAPI(), nullptr);
        }
        EXPECT_EQ(instance->fpAPI(), nullptr);
        EXPECT_EQ(instance->authAPI(), nullptr);
        _COSAPI_DevInfo info{};
        EXPECT_EQ(instance->devAPI()->getDeviceInfo(nullptr, nullptr, 0, &info), NOT_SUPPORTED);
        EXPECT_EQ(COSFactory::releaseCOSInstance(instance), OK);
    }
}

TEST(BluetoothCores, ConnectingIsRefusedByTheTransport) {
    for (_COSAPI_COSTYPE type : {42u, 69u}) {
        _COSAPI_ENUM_ELEMENT element{};
        element.cosType = type;
        std::strcpy(element.devName, "AA:BB:CC:DD:EE:FF");
        _COSAPIContext* ctx = nullptr;
        EXPECT_EQ(COSAPI_Connect(&element, nullptr, &ctx), NOT_SUPPORTED) << type;
        EXPECT_EQ(ctx, nullptr);
    }
}

// A handle on the printer's real catalogue row: every call is refused.
TEST(BluetoothPrinter, ConfigurationEndsWithTheTransportsRefusal) {
    DeviceIoHandle handle{60, nullptr, &g_BluetoothPrinter_FuncList};
    BaseAPIEx_Bluetooth exchange;
    PrinterAPI_BluetoothPrinter printer(&exchange);
    EXPECT_EQ(printer.setPrinterConfig(&handle, nullptr, "A1"), NOT_SUPPORTED);
    DevAPI_BluetoothPrinter dev(&exchange);
    uint8_t in[] = {1, 2, 3};
    size_t outLength = 0;
    EXPECT_EQ(dev.sendCommand(&handle, nullptr, in, sizeof in, nullptr, &outLength), NOT_SUPPORTED);
    char buffer[8];
    EXPECT_EQ(printer.getPrinterConfig(&handle, nullptr, buffer, sizeof buffer), NOT_SUPPORTED);
}

TEST(BluetoothPrinter, RefusalsBeforeAnythingIsSent) {
    PrinterAPI_BluetoothPrinter orphan(nullptr);
    EXPECT_EQ(orphan.setPrinterConfig(nullptr, nullptr, nullptr), BASEAPI_INVALID);
    BaseAPIEx_Bluetooth exchange;
    PrinterAPI_BluetoothPrinter printer(&exchange);
    EXPECT_EQ(printer.setPrinterConfig(nullptr, nullptr, nullptr), ARGUMENTBAD);
    EXPECT_EQ(printer.setPrinterConfig(nullptr, nullptr, ""), ARGUMENTBAD);
}

// A transport that keeps the frame it was given and answers with a status.
Bytes g_frame;
Bytes g_answer;
uint32_t keepFrame(void*, const _deviceContext*, const unsigned char* in, uint32_t inLen, unsigned char* out,
                   uint32_t* outLen) {
    g_frame.assign(in, in + inLen);
    if (g_answer.size() > *outLen) return DeviceIoRet::BUFFER_TOO_SMALL;
    std::memcpy(out, g_answer.data(), g_answer.size());
    *outLen = static_cast<uint32_t>(g_answer.size());
    return DeviceIoRet::OK;
}

TEST(BluetoothPrinter, ConfigurationIsModuleCommand50WithTheStringsBytes) {
    const DevFuncList list{nullptr, nullptr, nullptr, keepFrame, nullptr};
    DeviceIoHandle handle{60, nullptr, &list};
    BaseAPIEx_Bluetooth exchange;
    PrinterAPI_BluetoothPrinter printer(&exchange);
    g_answer = {};
    // The framing refuses the module reply it cannot deliver.
    EXPECT_EQ(printer.setPrinterConfig(&handle, nullptr, "A1"), RECEIVE_DATA_INVALID);
    const Bytes payload = {0x50, 0x41, 0x31};
    Bytes expected = {0xEF, 0x01, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x03};
    expected.insert(expected.end(), payload.begin(), payload.end());
    const uint16_t crc = sim::Crc16(payload.data(), payload.size());
    expected.push_back(static_cast<uint8_t>(crc >> 8));
    expected.push_back(static_cast<uint8_t>(crc));
    EXPECT_EQ(g_frame, expected);
}

TEST(BluetoothExchange, FramesEachKindItTakes) {
    const DevFuncList list{nullptr, nullptr, nullptr, keepFrame, nullptr};
    DeviceIoHandle handle{39, nullptr, &list};
    BaseAPIEx_Bluetooth exchange;
    ProtocalParam_Bluetooth param;

    // Raw bytes of any length go out as they are; the reply comes back whole.
    DevAPI_BluetoothKeyboard keyboard(&exchange);
    g_answer = {9, 8, 7};
    const uint8_t in[] = {1, 2, 3, 4};
    uint8_t out[8];
    size_t outLength = sizeof out;
    ASSERT_EQ(keyboard.sendCommand(&handle, nullptr, in, sizeof in, out, &outLength), OK);
    EXPECT_EQ(g_frame, Bytes(in, in + 4));
    EXPECT_EQ(Bytes(out, out + outLength), g_answer);

    // A caller's module frame gets its CRC.
    CmdSet_SModuleBin bin;
    const uint8_t head[] = {0xEF, 0x01, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x01, 0x42};
    ASSERT_EQ(bin.compose(head, sizeof head), OK);
    const uint16_t crc = sim::Crc16(head + 8, 1);
    g_answer = {0xEF, 0x01, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x01, 0x42, static_cast<uint8_t>(crc >> 8),
                static_cast<uint8_t>(crc)};
    CmdSet_SModuleBin binReply;
    ASSERT_EQ(binReply.resetInData(), OK);
    ASSERT_EQ(exchange.sendCommand(&handle, nullptr, nullptr, nullptr, &param, &bin, &binReply), OK);
    EXPECT_EQ(g_frame, g_answer);

    // A reply too short to hold a module frame with its status byte is a
    // bad argument on this exchange, as on the serial module and HID key;
    // one of the right size with a wrong CRC is a bad reply.
    const struct {
        Bytes answer;
        uint32_t rc;
    } replies[] = {
        {{}, ARGUMENTBAD},
        {{0xEF, 0x01, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}, ARGUMENTBAD},
        {{0xEF, 0x01, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x01, 0x42, 0x00, 0x00}, RECEIVE_DATA_INVALID},
    };
    for (const auto& r : replies) {
        g_answer = r.answer;
        CmdSet_SModuleBin shortReply;
        ASSERT_EQ(shortReply.resetInData(), OK);
        EXPECT_EQ(exchange.sendCommand(&handle, nullptr, nullptr, nullptr, &param, &bin, &shortReply), r.rc)
            << r.answer.size();
    }

    // A set it does not take is refused before the transport.
    g_frame.clear();
    CmdSet_UKeyEx apdu;
    ASSERT_EQ(apdu.compose(0x80, 0x01, 0, 0), OK);
    CmdSet_UKeyEx apduReply;
    EXPECT_EQ(exchange.sendCommand(&handle, nullptr, nullptr, nullptr, &param, &apdu, &apduReply), CMDSET_UNSUPPORTED);
    EXPECT_TRUE(g_frame.empty());
    EXPECT_EQ(exchange.sendOutput(&handle, nullptr, nullptr, nullptr, &param, &apdu), NOT_SUPPORTED);
    EXPECT_EQ(exchange.sendInput(&handle, nullptr, nullptr, nullptr, &param, &apduReply), NOT_SUPPORTED);
}

}  // namespace
