/*
 * Defines the out-of-line destructor, defaulted since there is nothing to free.
 */
#include "Protocols/ProtocalParam_SerialSimple.h"

ProtocalParam_SerialSimple::~ProtocalParam_SerialSimple() = default;
