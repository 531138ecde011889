/*
 * Clears the trailing read and keeps every other default of the base record.
 */
#include "Protocols/ProtocalParam_RW817.h"

ProtocalParam_RW817::ProtocalParam_RW817() { m_trailingRead = 0; }

ProtocalParam_RW817::~ProtocalParam_RW817() = default;
