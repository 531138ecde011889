// The record storage also reads the module's template list through the
// library interface and prints it through the fingerprint device; the
// targets reach neither (they hand the storage the module's list
// themselves), so the library and the device are not built into them. Were
// either ever called, the target would stop here.
#include <cstdlib>

#include "COSAPI.h"
#include "devices/fingerDevice.h"

uint32_t COSAPI_GetFPList(_COSAPIContext*, const _cosDeviceContext*, _COSAPI_FPRecord*, size_t*) { std::abort(); }

uint32_t fingerDevice::printFPRecords(const _COSAPI_FPRecord*, size_t) { std::abort(); }
