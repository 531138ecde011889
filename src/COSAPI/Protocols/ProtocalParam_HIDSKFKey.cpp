/*
 * Changes only the filter byte; headers, report size and trailing read stay as the base
 * constructor set them.
 */
#include "Protocols/ProtocalParam_HIDSKFKey.h"

ProtocalParam_HIDSKFKey::ProtocalParam_HIDSKFKey() { m_filterByte = kFilterByte; }

ProtocalParam_HIDSKFKey::~ProtocalParam_HIDSKFKey() = default;
