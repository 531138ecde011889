/*
 * Defines the out-of-line destructor of a record without fields of its own.
 */
#include "Protocols/ProtocalParam_CCIDKey.h"

ProtocalParam_CCIDKey::~ProtocalParam_CCIDKey() = default;
