/*
 * Defines the out-of-line destructor; the record owns no resources.
 */
#include "Protocols/ProtocalParam_USBMockSPI.h"

ProtocalParam_USBMockSPI::~ProtocalParam_USBMockSPI() = default;
