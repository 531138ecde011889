// The framer of the secure disks' sector commands, shared by the SafeDisk
// and the Dulk families: it packs a command into a 512-byte sector
// (SectorFrame), encrypts it with AES-256-ECB under the channel key when
// crypt parameters are given, and puts the vendor command block of the
// record ahead of it: [block length][block][sector]. In the read phase the
// request is the block alone; the answer sector is decrypted, checked and
// read into the reply set.
//
// A family names the kinds it accepts (in this order: Morvek, UKey, UKeyEx,
// BinStream, then UKeyBin where the family takes it), its own record class
// and whether it refuses data given with length 0.
#pragma once

#include <cstdint>
#include <span>

#include "DeviceIo/CommUtility/OpenSslPtr.h"
#include "Protocols/CmdProtocal.h"
#include "Protocols/ProtocalParam_SafeDisk.h"

class CmdProtocal_Sector : public CmdProtocal {
public:
    enum Kind : size_t { Morvek, UKey, UKeyEx, BinStream, UKeyBin, KindCount };

    ~CmdProtocal_Sector() override;

    // The sector CRC.
    static uint16_t crc16_calc(const uint8_t* data, uint64_t len);

protected:
    CmdProtocal_Sector() = default;

    // The family's own record, or null when param is another exchange's.
    virtual ProtocalParam_Sector* familyRecord(ProtocalParam* param) const = 0;
    // Whether a Morvek set whose data pointer is given with length 0 is refused.
    virtual bool refusesEmptyData() const = 0;

    uint32_t wrapKind(size_t kind, const CmdCryptParam* crypt, ProtocalParam* param, const CmdSet& request,
                      uint8_t* out, uint64_t* outLen) override;
    uint32_t unwrapKind(size_t kind, const CmdCryptParam* crypt, ProtocalParam* param, const uint8_t* in,
                        uint64_t inLen, CmdSet& reply) override;

private:
    // The serialised APDU of the set as the sector body.
    uint32_t apduBody(size_t kind, const CmdSet& request, commcrypto::WipedBytes* body, uint64_t* bodyLen) const;
};
