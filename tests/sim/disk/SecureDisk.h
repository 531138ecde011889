// A simulated secure disk of the sector command channel, played from the
// wire formats: a vendor WRITE BUFFER command (3B 02 05 .. 01 4F 00)
// carries a 512-byte command sector, a vendor READ BUFFER command
// (3C 01 05 .. 01 4F 00) fetches the answer sector. With a channel key both
// sectors travel AES-256-ECB encrypted. The disk has its own CRC-16 and
// calls OpenSSL directly; it never links the device library.
//
// A handler decides each answer; faults: "again" answers before the next
// answer (or for ever), a wrong CRC, raw bytes instead of a sector.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "sim/scsi/ScsiTarget.h"

namespace disksim {

using Bytes = std::vector<uint8_t>;

constexpr size_t kSectorBytes = 512;
extern const Bytes kWriteBlock;  // the vendor WRITE BUFFER command block
extern const Bytes kReadBlock;   // the vendor READ BUFFER command block

// A command sector as the disk read it (after decryption).
struct SectorRequest {
    Bytes sector;            // the bytes received, decrypted
    bool commandFrame = false;  // 55 AA head, lengths and CRC good
    bool streamFrame = false;   // byte-stream layout, lengths and CRC good
    bool trailer = false;       // F6 28 55 AA at 508
    uint8_t cmd = 0;            // command byte of a command frame
    Bytes body;                 // body of either layout
};

struct SectorAnswer {
    uint8_t state = 0;
    uint8_t status = 0;
    Bytes data;
};

// CRC-16/KERMIT, as the disks compute it.
uint16_t Crc16(const uint8_t* data, size_t length);
// The answer sector: 00 00 00, state, 00, status, BE16 n, data, CRC over
// bytes 0 .. 7 + n, zeros to 512.
Bytes AnswerSector(const SectorAnswer& answer);
// A channel key file of tests/keys ("disk-channel-safedisk.key", ...).
Bytes LoadKey(const std::string& fileName);

class SecureDisk : public scsisim::ScsiTarget {
public:
    using Handler = std::function<SectorAnswer(const SectorRequest&)>;

    // key: the 32-byte channel key, or none for a plain channel.
    explicit SecureDisk(std::optional<Bytes> key = std::nullopt);

    // Decides every answer; the default answers state 0, status 0 and the
    // request's body as data.
    void setHandler(Handler handler);
    // The next `count` reads answer "again" before the answer comes.
    void answerAgain(size_t count);
    // Every read answers "again".
    void answerAgainForever(bool forever);
    // The next answer carries a wrong CRC.
    void corruptNextCrc();
    // The next answer is these bytes (padded to a sector), not a sector frame.
    void answerRaw(Bytes bytes);

    std::vector<SectorRequest> requests() const;
    size_t reads() const;

    scsisim::ScsiResult Execute(const scsisim::ScsiCommand& command) override;

protected:
    // The answer of a read that no command is waiting on (a capture's next
    // state); none: the read is refused. Called with the disk's lock held.
    virtual std::optional<SectorAnswer> idleAnswer() { return std::nullopt; }
    // AES-256-ECB under the channel key; the bytes unchanged without one.
    Bytes cipher(const Bytes& in, bool encrypt) const;

private:
    SectorRequest parse(const Bytes& sector) const;

    std::optional<Bytes> m_key;
    mutable std::mutex m_mutex;
    Handler m_handler;
    std::optional<Bytes> m_pending;  // the next answer sector, plain
    size_t m_again = 0;
    bool m_againForever = false;
    bool m_corruptCrc = false;
    std::optional<Bytes> m_raw;
    std::vector<SectorRequest> m_requests;
    size_t m_reads = 0;
};

}  // namespace disksim
