// The simulated module behind the vendor SCSI commands of a mass-storage
// module: EF 01 carries a module frame to the engine (data out), EF 02 reads
// the engine's answer, padded with zeros (or cut) to the length the host
// asks for. A read with no answer waiting ends in CHECK CONDITION. The
// adapter is a SCSI target for either emulated disk transport.
#pragma once

#include <mutex>
#include <optional>

#include "sim/module/ModuleEngine.h"
#include "sim/scsi/ScsiTarget.h"

namespace modulesim {

class FenuxDiskAdapter : public scsisim::ScsiTarget {
public:
    static constexpr uint8_t kVendorCommand = 0xEF;
    static constexpr uint8_t kWritePhase = 0x01;
    static constexpr uint8_t kReadPhase = 0x02;

    explicit FenuxDiskAdapter(ModuleEngine& engine);

    // Bytes of each EF 02 read, as asked by the host.
    std::vector<size_t> readLengths() const;

    scsisim::ScsiResult Execute(const scsisim::ScsiCommand& command) override;

private:
    ModuleEngine& m_engine;
    mutable std::mutex m_mutex;
    std::optional<Bytes> m_answer;
    std::vector<size_t> m_readLengths;
};

}  // namespace modulesim
