// A SCSI logical unit as the emulated disks play it: it takes one command
// block with its data-out bytes (or the number of bytes the host will read)
// and answers with a status, data-in bytes and sense data. The transport
// adapters (ScsiTestbed for SG_IO on a disk node, BulkOnlyFunction for a
// USB bulk-only interface) carry commands to a target and its answers back.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace scsisim {

using Bytes = std::vector<uint8_t>;

constexpr uint8_t kStatusGood = 0x00;
constexpr uint8_t kStatusCheckCondition = 0x02;

enum class Direction { None, ToDevice, FromDevice };

struct ScsiCommand {
    Bytes cdb;
    Direction direction = Direction::None;
    Bytes dataOut;             // ToDevice: what the host sent
    size_t dataInLength = 0;   // FromDevice: what the host asked for
    uint8_t lun = 0;
};

struct ScsiResult {
    uint8_t status = kStatusGood;
    Bytes dataIn;  // at most dataInLength bytes reach the host
    Bytes sense;

    static ScsiResult Good(Bytes data = {}) { return {kStatusGood, std::move(data), {}}; }
    // CHECK CONDITION with fixed-format sense data of the given key, code
    // and qualifier.
    static ScsiResult CheckCondition(uint8_t senseKey, uint8_t asc, uint8_t ascq) {
        Bytes sense(18, 0);
        sense[0] = 0x70;
        sense[2] = senseKey;
        sense[7] = 10;
        sense[12] = asc;
        sense[13] = ascq;
        return {kStatusCheckCondition, {}, sense};
    }
};

class ScsiTarget {
public:
    virtual ~ScsiTarget() = default;
    // Called on the adapter's emulation thread, one command at a time.
    virtual ScsiResult Execute(const ScsiCommand& command) = 0;
};

}  // namespace scsisim
