/*
 * Defines the out-of-line destructor; the class word is set in the header's constructor.
 */
#include "Protocols/ProtocalParam_6375DramekCustom.h"

ProtocalParam_6375DramekCustom::~ProtocalParam_6375DramekCustom() = default;
