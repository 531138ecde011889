/*
 * Defines the out-of-line destructor, defaulted because the record owns nothing.
 */
#include "Protocols/ProtocalParam_CCoreCryptStore.h"

ProtocalParam_CCoreCryptStore::~ProtocalParam_CCoreCryptStore() = default;
