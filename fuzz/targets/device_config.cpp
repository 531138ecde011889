// The service's configuration parser: the input is the file's text. A text
// the parser takes must come back unchanged through the service's own
// writer: composed again and parsed again it gives the same settings. The
// settings themselves must stay in range: a known hardware type, and for a
// serial kind its one fixed COS type.
#include <cstdint>
#include <string>

#include "COSCommon.h"
#include "FuzzCheck.h"
#include "devices/deviceConfig.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The file is read as text up to its end; a NUL inside ends it early.
    const std::string text(reinterpret_cast<const char*>(data), size);
    deviceSettings parsed;
    parsed.uartBaudrate = 0xdeadbeef;
    const uint32_t rc = deviceConfig::parseSettings(text.c_str(), &parsed);
    if (rc != OK) {
        FUZZ_CHECK(rc == IN_DATA_INVALID);
        // A refused text leaves the settings as they were.
        FUZZ_CHECK(parsed.uartBaudrate == 0xdeadbeef && parsed.hwType == DEV_CONFIG_HW_NONE);
        return 0;
    }

    FUZZ_CHECK(parsed.hwType >= DEV_CONFIG_HW_USB && parsed.hwType <= DEV_CONFIG_HW_UART_MOS);
    if (parsed.hwType != DEV_CONFIG_HW_USB) FUZZ_CHECK(parsed.cosTypes.size() == 1);
    FUZZ_CHECK(parsed.startEnrollId <= INT32_MAX && parsed.maxTotalRecordCount <= INT32_MAX);

    const std::string composed = deviceConfig::composeSettings(parsed);
    deviceSettings again;
    FUZZ_CHECK(deviceConfig::parseSettings(composed.c_str(), &again) == OK);
    FUZZ_CHECK(again == parsed);
    return 0;
}
