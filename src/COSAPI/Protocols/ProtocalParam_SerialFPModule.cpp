/*
 * Defines the out-of-line destructor; the record has no state to release.
 */
#include "Protocols/ProtocalParam_SerialFPModule.h"

ProtocalParam_SerialFPModule::~ProtocalParam_SerialFPModule() = default;
