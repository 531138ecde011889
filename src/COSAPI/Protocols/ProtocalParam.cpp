/*
 * Defines the virtual destructor, which lets deletion through a ProtocalParam pointer run the
 * derived record's destructor.
 */
#include "Protocols/ProtocalParam.h"

ProtocalParam::~ProtocalParam() = default;
