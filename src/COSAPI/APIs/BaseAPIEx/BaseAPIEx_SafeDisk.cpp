/*
 * Builds the SafeDisk exchange from its framer and key; readLength returns the record's m_readLen
 * as it stands, zero included.
 */
#include "APIs/BaseAPIEx/BaseAPIEx_SafeDisk.h"

#include <new>

#include "Protocols/CmdProtocal_SafeDisk.h"

BaseAPIEx_SafeDisk::BaseAPIEx_SafeDisk()
    : BaseAPIEx_SectorOf(new (std::nothrow) CmdProtocal_SafeDisk, DiskChannelSettings::safeDiskKey()) {}

BaseAPIEx_SafeDisk::~BaseAPIEx_SafeDisk() = default;

uint64_t BaseAPIEx_SafeDisk::readLength(const ProtocalParam_Sector& record) const { return record.m_readLen; }

// Overwrites whatever m_readLen held, so readLength on this record then gives one sector.
void BaseAPIEx_SafeDisk::prepareCommandRead(ProtocalParam_Sector& record) const { record.m_readLen = kSectorReadLen; }
