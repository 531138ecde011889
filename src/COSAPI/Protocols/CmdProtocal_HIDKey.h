// The framer of the devices on the HID transport: it builds the wrapped
// command that the HID exchange cuts into reports (a short or extended APDU,
// a reader command, raw bytes or a module frame) and reads the joined reply
// back. The parameter record is not read here; the report train is the
// exchange's.
#pragma once

#include <cstdint>
#include <span>

#include "Protocols/CmdProtocal.h"

class CmdProtocal_HIDKey : public CmdProtocal {
public:
    // The kinds, in order of comparison.
    enum Kind : size_t { UKey, UKeyEx, UKeyExLittleEndian, SModule, Reader, BinStream, SModuleBin, KindCount };

    CmdProtocal_HIDKey() = default;
    ~CmdProtocal_HIDKey() override;

    // The module-frame CRC.
    static uint16_t crc16_calc(const uint8_t* data, uint64_t len);

protected:
    std::span<const char* const> acceptedKinds() const override;
    uint32_t wrapKind(size_t kind, const CmdCryptParam* crypt, ProtocalParam* param, const CmdSet& request,
                      uint8_t* out, uint64_t* outLen) override;
    uint32_t unwrapKind(size_t kind, const CmdCryptParam* crypt, ProtocalParam* param, const uint8_t* in,
                        uint64_t inLen, CmdSet& reply) override;
};
