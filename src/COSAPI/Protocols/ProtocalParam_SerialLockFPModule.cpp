/*
 * Defines the out-of-line destructor of a record that adds no fields.
 */
#include "Protocols/ProtocalParam_SerialLockFPModule.h"

ProtocalParam_SerialLockFPModule::~ProtocalParam_SerialLockFPModule() = default;
