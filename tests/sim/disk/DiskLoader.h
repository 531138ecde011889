// A simulated fingerprint disk in its loader, played from the wire formats:
// vendor command blocks FC C0..C5 with their data parts and, for flash
// writes, a payload. It keeps a flash of kFlashBytes (erased = FF), answers
// the handshake with its model text and records every command.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "sim/scsi/ScsiTarget.h"

namespace disksim {

using Bytes = std::vector<uint8_t>;

class DiskLoader : public scsisim::ScsiTarget {
public:
    static constexpr size_t kFlashBytes = 0x80000;
    static constexpr uint32_t kSerialAddress = 0x79000;

    struct Command {
        uint8_t cmd = 0;
        Bytes cdb;      // the 16 bytes as received
        uint32_t count = 0;    // C4, C5: LE16 at bytes 2..3
        uint32_t address = 0;  // C3 at bytes 4..7; C4, C5 at bytes 4..7
        Bytes payload;
    };

    DiskLoader();

    // The text the handshake answers ("V374" by default).
    void setModel(const std::string& model);
    // Writes a serial record: count byte then the characters.
    void setSerial(const std::string& serial);
    // Puts raw bytes into flash (for a record with a bad count).
    void poke(uint32_t address, const Bytes& bytes);
    Bytes flash(uint32_t address, size_t length) const;
    std::vector<Command> commands() const;
    void clearCommands();
    bool switchedToUser() const;
    bool userFirmwareErased() const;

    scsisim::ScsiResult Execute(const scsisim::ScsiCommand& command) override;

private:
    mutable std::mutex m_mutex;
    Bytes m_flash;
    std::string m_model = "V374";
    std::vector<Command> m_commands;
    bool m_switched = false;
    bool m_userErased = false;
};

}  // namespace disksim
