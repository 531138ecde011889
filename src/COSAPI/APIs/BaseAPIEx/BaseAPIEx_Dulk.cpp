/*
 * Builds the Dulk exchange from its framer and key and chooses the read length; with m_hasReadLen
 * at 0, m_readLen is ignored.
 */
#include "APIs/BaseAPIEx/BaseAPIEx_Dulk.h"

#include <new>

#include "Protocols/CmdProtocal_Dulk.h"

BaseAPIEx_Dulk::BaseAPIEx_Dulk()
    : BaseAPIEx_SectorOf(new (std::nothrow) CmdProtocal_Dulk, DiskChannelSettings::dulkKey()) {}

BaseAPIEx_Dulk::~BaseAPIEx_Dulk() = default;

uint64_t BaseAPIEx_Dulk::readLength(const ProtocalParam_Sector& record) const {
    // The cast is unchecked: record must really be a ProtocalParam_Dulk.
    const auto& dulk = static_cast<const ProtocalParam_Dulk&>(record);
    return dulk.m_hasReadLen != 0 ? dulk.m_readLen : kSectorReadLen;
}

void BaseAPIEx_Dulk::prepareCommandRead(ProtocalParam_Sector& /*record*/) const {}
