/*
 * Defines the destructors of the shared base and both disk records; m_cdb is borrowed, so none
 * frees it.
 */
#include "Protocols/ProtocalParam_SafeDisk.h"

ProtocalParam_Sector::~ProtocalParam_Sector() = default;
ProtocalParam_SafeDisk::~ProtocalParam_SafeDisk() = default;
ProtocalParam_Dulk::~ProtocalParam_Dulk() = default;
