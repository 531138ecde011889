/*
 * Plays the loader of a fingerprint disk as a SCSI target over an in-memory flash. Execute unpacks
 * each vendor command block, records it, and then answers the handshake, notes the switch to user
 * mode, or erases, reads or writes flash. Tests prepare the flash with poke and setSerial and
 * afterwards look at the recorded commands and flags. One mutex guards all of this state, and the
 * public methods take it themselves.
 */
#include "sim/disk/DiskLoader.h"

#include <algorithm>

#include "sim/ByteJoin.h"

namespace disksim {

namespace {

constexpr uint8_t kVendorOpcode = 0xFC;
// Expected at bytes 2 to 7 of the handshake command block.
constexpr uint8_t kHandshakeData[] = {0x04, 0x00, 'M', 'E', 'V', 0x00};
constexpr uint32_t kSectorBytes = 0x1000;

uint32_t LE16(const Bytes& b, size_t at) { return b[at] | (static_cast<uint32_t>(b[at + 1]) << 8); }
uint32_t LE32(const Bytes& b, size_t at) { return LE16(b, at) | (LE16(b, at + 2) << 16); }

scsisim::ScsiResult IllegalRequest() { return scsisim::ScsiResult::CheckCondition(0x05, 0x24, 0x00); }

}  // namespace

DiskLoader::DiskLoader() : m_flash(kFlashBytes, 0xFF) {}

void DiskLoader::setModel(const std::string& model) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_model = model;
}

// Takes no lock here because poke does. "AB12" is stored as 04 41 42 31 32 from kSerialAddress on.
void DiskLoader::setSerial(const std::string& serial) {
    poke(kSerialAddress, simbytes::Joined({static_cast<uint8_t>(serial.size())}, serial));
}

// The range must lie inside the flash; the copy does not check it, and neither does flash().
void DiskLoader::poke(uint32_t address, const Bytes& bytes) {
    std::lock_guard<std::mutex> lock(m_mutex);
    std::copy(bytes.begin(), bytes.end(), m_flash.begin() + address);
}

Bytes DiskLoader::flash(uint32_t address, size_t length) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return Bytes(m_flash.begin() + address, m_flash.begin() + address + length);
}

std::vector<DiskLoader::Command> DiskLoader::commands() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_commands;
}

void DiskLoader::clearCommands() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_commands.clear();
}

bool DiskLoader::switchedToUser() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_switched;
}

bool DiskLoader::userFirmwareErased() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_userErased;
}

scsisim::ScsiResult DiskLoader::Execute(const scsisim::ScsiCommand& command) {
    std::lock_guard<std::mutex> lock(m_mutex);
    Bytes cdb = command.cdb;
    // Padding to 16 bytes lets the fixed offsets below be read for shorter blocks too.
    cdb.resize(16, 0);
    if (cdb[0] != kVendorOpcode) return IllegalRequest();
    Command seen;
    seen.cmd = cdb[1];
    seen.cdb = cdb;
    seen.count = LE16(cdb, 2);
    seen.address = LE32(cdb, 4);
    seen.payload = command.dataOut;
    // Recorded before the checks, so refused vendor commands appear as well, while blocks with
    // another opcode do not.
    m_commands.push_back(seen);

    switch (seen.cmd) {
    case 0xC0:
        if (!std::equal(std::begin(kHandshakeData), std::end(kHandshakeData), cdb.begin() + 2)) return IllegalRequest();
        return scsisim::ScsiResult::Good(Bytes(m_model.begin(), m_model.end()));
    case 0xC1:
        m_switched = true;
        return scsisim::ScsiResult::Good();
    case 0xC3:
        if (cdb[8] == 0x02) {  // the whole user firmware
            // Only the flag changes; the contents of m_flash stay.
            m_userErased = true;
            return scsisim::ScsiResult::Good();
        }
        // An aligned address below the end leaves room for a whole sector: the last one, 0x7F000,
        // ends exactly at 0x80000.
        if (seen.address % kSectorBytes != 0 || seen.address >= kFlashBytes) return IllegalRequest();
        std::fill_n(m_flash.begin() + seen.address, kSectorBytes, 0xFF);
        return scsisim::ScsiResult::Good();
    case 0xC4:
        if (seen.address + seen.count > kFlashBytes) return IllegalRequest();
        return scsisim::ScsiResult::Good(
            Bytes(m_flash.begin() + seen.address, m_flash.begin() + seen.address + seen.count));
    case 0xC5:
        if (seen.count != command.dataOut.size() || seen.address + seen.count > kFlashBytes) return IllegalRequest();
        std::copy(command.dataOut.begin(), command.dataOut.end(), m_flash.begin() + seen.address);
        return scsisim::ScsiResult::Good();
    default:
        return IllegalRequest();
    }
}

}  // namespace disksim
