/*
 * Defines the out-of-line destructor; nothing is held, so the default suffices.
 */
#include "Protocols/ProtocalParam_SerialRAQ.h"

ProtocalParam_SerialRAQ::~ProtocalParam_SerialRAQ() = default;
