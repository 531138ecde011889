/*
 * Defines the out-of-line destructor; there is no buffer to free.
 */
#include "Protocols/ProtocalParam_CCore.h"

ProtocalParam_CCore::~ProtocalParam_CCore() = default;
