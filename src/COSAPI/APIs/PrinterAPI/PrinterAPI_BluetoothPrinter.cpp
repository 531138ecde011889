/*
 * Sends a configuration string to the printer as one module command. The checked string is
 * composed into a request, exchanged through the Bluetooth base object with its active crypt
 * parameter, and the reply's status byte becomes the library code for the caller.
 */
#include "APIs/PrinterAPI/PrinterAPI_BluetoothPrinter.h"

#include <cstring>
#include <new>

#include "Protocols/CmdSet_SModule.h"
#include "Protocols/RecvParser_SModule.h"

PrinterAPI_BluetoothPrinter::PrinterAPI_BluetoothPrinter(BaseAPIEx_Bluetooth* baseAPI)
    : m_baseAPI(baseAPI), m_private(new (std::nothrow) uint8_t(0)) {}

PrinterAPI_BluetoothPrinter::~PrinterAPI_BluetoothPrinter() = default;

uint32_t PrinterAPI_BluetoothPrinter::setPrinterConfig(void* handle, const _cosDeviceContext* settings,
                                                       const char* config) {
    if (m_baseAPI == nullptr) return BASEAPI_INVALID;
    if (config == nullptr) return ARGUMENTBAD;
    // An empty string is data without a length: compose refuses it.
    CmdSet_SModule request;
    // strlen leaves out the terminating zero, so "AB" travels as two data bytes.
    uint32_t rc = request.compose(kCmdSetConfig, reinterpret_cast<const uint8_t*>(config), std::strlen(config));
    if (rc != OK) return rc;
    CmdSet_SModule reply;
    ProtocalParam_Bluetooth param;
    rc = m_baseAPI->sendCommand(handle, settings, m_baseAPI->m_activeCryptParam, nullptr, &param, &request, &reply);
    if (rc != OK) return rc;
    return RecvParser_SModule::receiveData2COSRet(reply.m_status);
}
