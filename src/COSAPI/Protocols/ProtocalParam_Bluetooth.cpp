/*
 * Defines the out-of-line destructor; the record itself has nothing to release.
 */
#include "Protocols/ProtocalParam_Bluetooth.h"

ProtocalParam_Bluetooth::~ProtocalParam_Bluetooth() = default;
