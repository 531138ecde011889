/*
 * Defines the out-of-line destructor; the read length is a plain value.
 */
#include "Protocols/ProtocalParam_SimpleDisk.h"

ProtocalParam_SimpleDisk::~ProtocalParam_SimpleDisk() = default;
