// The simulated secure disk grown into a whole disk: besides the sector
// command channel of SecureDisk it answers the raw 512-byte blocks behind
// vendor READ BUFFER (3C) and WRITE BUFFER (3B) command blocks, played from
// the wire formats:
//   3C 03            serial block: count, characters
//   3C 06 01         challenge block: 32 bytes, then the 32-byte challenge
//   3B 07 01 K       the host's response under authentication key K
//                    (R, then AES-256-ECB(challenge XOR R)), channel-keyed
//   3B 04            serial write: count, characters, F6 28 55 AA at 508
//   3B 05 00 / 3C 02 00 with LBA and count (LE32 each): the ISO area
//   3B 01            the loader switch word, channel-keyed
//   3B 03 05 .. 01 4F 00  AA 55 opens the disk channel, 55 AA closes it
//                    (channel-keyed)
//   3C 05 01         state word (LE32), then the label as UTF-16LE
//   FC C1 00 00 01 00  the test firmware's restart
// The Dulk-line blocks (01 at byte 8, 4F at byte 14):
//   3C 06 01         random block: 32 random bytes at 2..33
//   3B 07 01         authentication block under the reversed random: the
//                    platform tag, 0B, the vendor tag
//   3C 05 01         information block (channel-keyed)
// On the sector channel it keeps PINs with retry counters (other commands
// are echoed as SecureDisk does):
//   0x53 verify [kind,] PIN          status 0x0D wrong (a try used),
//                                    0x0F with state D3 when no try is left
//   0x54 change [kind,] old, FF, new the same verdicts on the old PIN
//   0x52 information [kind]          data: 00 initialised (01 not), tries left
//   0x51 verify state (kind<<4)|1    status 0 verified, 0x0D not
//   0x58 set anew: new kind, new PIN after a verified PIN; tries refilled
//   0x7F version text with its NUL, 0x7E disk information, 0x55 format
//   a byte-stream sector (an inner-module image record) is taken as it is
// Fingerprints on the sector channel:
//   0x01 [slot]   enrolment start: good presses (status 0x21), then the
//                 completion (0x00) that stores the template in the slot
//                 named, else the lowest free one
//   0x02          verification start: waiting (0x25), then the match:
//                 status 0 with the matched indices, or 0x01
//   0x03 [index]  delete one template, or all
//   0x04          abort: the capture ends; the next read answers 0x02
//   0x05          list: one byte per template index
//   0x07          calibrate
//   0x51 index<<4 finger verify state: 0 matched since set-up, else 0x0D
//   0x56 / 0x57   the name area (200 slots of 33 bytes): offset and
//                 length (BE16 each), the bytes written
// A capture's later states answer reads that follow no command.
// The lock pages and the partition page (channel-keyed when the disk has a
// channel key):
//   3C 04 05 .. s .. 01 .. 4F   lock page s (1 to 3): AA 55 locked, 55 AA open
//   3B 09 03 .. 01 .. 4F        lock page write FE, action: 02 locks every
//                               page, 01 opens every page, 00 opens page 1
//   3C 04 02                    the partition page (both read blocks)
//   3B 08                       partition page write, F6 28 55 AA at 508
// The tax disk's APDUs (command byte 00, CLA 80; once playTaxDisk is on),
// answered with data and SW1 SW2:
//   84 challenge of Le bytes (00: 256)   A0 the 64-byte key block
//   A2 protection public key (65 bytes)  A4 key P1 (0-3): 16 bytes, key-derived
//   A6 / A8 / AC the data XOR the key block; A8 and AC open the disk online
//   / offline (state bytes 1 and 2)      AE / AF external auth: the last
//   challenge XOR the key block, state byte 0 = 1 or 3 (6300 wrong)
//   B0 the three state bytes   B6 clears them   B8 / BA the work mode
// Sectors behind the partitions, in plain:
//   3C 02 05 / 3B 05 05 with address and count (LE32 each): sectors of the
//   partitions the partition page names (value0 the first sector, value1
//   the count); a sector outside them is an illegal request, a sector of a
//   locked partition a data-protect refusal, and nothing is moved
// Faults: the next raw read answers fewer bytes.
#pragma once

#include <array>
#include <deque>
#include <functional>
#include <map>
#include <set>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "sim/disk/SecureDisk.h"

namespace disksim {

class WholeDisk : public SecureDisk {
public:
    static constexpr size_t kIsoBlocks = 256;

    // authKeys: the two host-authentication keys the disk checks with.
    static constexpr uint8_t kMaxTries = 6;

    // kindByte: the PIN kind leads the PIN commands' data.
    WholeDisk(std::optional<Bytes> channelKey, std::array<Bytes, 2> authKeys, bool kindByte = false);

    // A PIN of a kind, with all its tries.
    void setPin(uint8_t kind, const std::string& pin);
    uint8_t triesLeft(uint8_t kind) const;

    void setSerial(const std::string& serial);
    std::string serial() const;
    // Raw serial block contents (for a bad count).
    void setSerialBlock(Bytes block);
    // Verdicts on the responses received, in order: key index and whether
    // the response answered the last challenge.
    std::vector<std::pair<uint8_t, bool>> authentications() const;
    bool inLoader() const;
    bool channelOpen() const;
    // Verdicts on the Dulk authentication blocks received.
    std::vector<bool> dulkAuthentications() const;
    void setDulkInfo(Bytes block);
    void setState(uint32_t state, const std::string& label);
    void setVersion(Bytes text);
    size_t formats() const;
    Bytes iso(size_t offset, size_t length) const;
    // The next raw read answers only this many bytes.
    void shortenNextRead(size_t bytes);
    // Raw command blocks received, in order.
    std::vector<Bytes> rawCommands() const;
    // The last serial-write block as received.
    Bytes lastSerialWrite() const;
    // Lock page s (1 to 3) as the disk holds it, and its marker.
    void setLockPage(uint8_t selector, Bytes page);
    void setLocked(bool locked);
    Bytes lockPage(uint8_t selector) const;
    // Lock and partition pages written, decrypted, in order.
    std::vector<Bytes> lockWrites() const;
    std::vector<Bytes> partitionWrites() const;
    void setPartitionPage(Bytes page);

    // Partition i of the partition page locked or open (all open at first).
    void setPartitionLocked(size_t i, bool locked);
    Bytes sectors(uint64_t first, size_t count) const;

    // Command byte 00 carries the tax disk's APDUs (else it is echoed).
    void playTaxDisk();
    // The next APDU is answered with these bytes (data, SW1, SW2).
    void answerApdu(Bytes reply);
    Bytes taxKey() const;
    static Bytes ProtectKey();

    static constexpr size_t kEnrolPresses = 3;
    static constexpr size_t kNameSlots = 200;
    static constexpr size_t kSlotBytes = 33;
    std::set<uint8_t> templates() const;
    void setTemplates(std::set<uint8_t> templates);
    // The templates the next verification matches (none: no match).
    void setMatch(Bytes indices);
    // The next enrolment completes without storing its template.
    void enrolStoresNothing();
    Bytes nameSlot(size_t index) const;
    void setNameSlot(size_t index, Bytes slot);
    size_t calibrations() const;

    scsisim::ScsiResult Execute(const scsisim::ScsiCommand& command) override;

private:
    struct Pin {
        Bytes value;
        uint8_t tries = kMaxTries;
        bool verified = false;
    };

    std::optional<scsisim::ScsiResult> raw(const scsisim::ScsiCommand& command);
    std::optional<scsisim::ScsiResult> pages(const Bytes& cdb, const scsisim::ScsiCommand& command);
    Bytes heldSectors(uint64_t first, uint64_t count) const;
    std::optional<scsisim::ScsiResult> sectorAccess(const Bytes& cdb, const scsisim::ScsiCommand& command);
    SectorAnswer pinCommand(const SectorRequest& request);
    // Checks a PIN against a kind: the answer, and its try counted.
    SectorAnswer tryPin(uint8_t kind, const Bytes& pin);
    std::optional<SectorAnswer> fingerCommand(const SectorRequest& request);
    std::optional<SectorAnswer> idleAnswer() override;
    Bytes taxCommand(const Bytes& apdu);

    std::array<Bytes, 2> m_authKeys;
    bool m_kindByte;
    std::map<uint8_t, Pin> m_pins;
    mutable std::mutex m_diskMutex;
    Bytes m_serialBlock;
    Bytes m_challenge;
    std::vector<std::pair<uint8_t, bool>> m_auths;
    bool m_loader = false;
    bool m_channelOpen = false;
    Bytes m_dulkRandom;
    std::vector<bool> m_dulkAuths;
    Bytes m_dulkInfo;
    uint32_t m_state = 0;
    std::string m_label;
    Bytes m_version;
    size_t m_formats = 0;
    Bytes m_iso;
    std::optional<size_t> m_shorten;
    std::vector<Bytes> m_raw;
    Bytes m_lastSerialWrite;
    std::array<Bytes, 3> m_lockPages;
    std::vector<Bytes> m_lockWrites;
    Bytes m_partitionPage;
    std::vector<Bytes> m_partitionWrites;
    bool m_tax = false;
    std::optional<Bytes> m_apduReply;
    Bytes m_taxChallenge;
    Bytes m_taxKey;
    Bytes m_authState = Bytes(3, 0);
    uint8_t m_workMode = 0;
    std::set<size_t> m_lockedPartitions;
    std::map<uint64_t, Bytes> m_sectors;
    std::set<uint8_t> m_templates;
    std::set<uint8_t> m_fingerVerified;
    Bytes m_match;
    bool m_storesNothing = false;
    // A capture's states still to come, each with what it does on the disk.
    std::deque<std::pair<SectorAnswer, std::function<void()>>> m_capture;
    Bytes m_names;
    size_t m_calibrations = 0;
};

}  // namespace disksim
