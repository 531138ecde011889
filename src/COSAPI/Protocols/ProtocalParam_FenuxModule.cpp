/*
 * Defines the out-of-line destructor; the record's plain values need no release.
 */
#include "Protocols/ProtocalParam_FenuxModule.h"

ProtocalParam_FenuxModule::~ProtocalParam_FenuxModule() = default;
