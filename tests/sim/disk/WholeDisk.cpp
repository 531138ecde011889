/*
 * Plays a complete disk on top of the sector channel: PINs, fingerprints, an APDU key device, lock
 * and partition pages, data sectors, the serial block, authentication, an ISO area and the switch
 * to the loader. Execute passes the two channel blocks to SecureDisk, which comes back through
 * pinCommand for a command and idleAnswer for a read with nothing pending; other blocks go to raw,
 * which asks pages, then sectorAccess, then its own list. m_diskMutex guards the state here. On
 * the channel path it is taken after the base's lock, so code that holds it must not call base
 * methods that lock.
 */
#include "sim/disk/WholeDisk.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>
#include <memory>
#include <stdexcept>
#include <string>

namespace disksim {

namespace {

constexpr size_t kBlock = 512;
constexpr uint8_t kLoaderWord[] = {0x90, 0x5A, 0x9C, 0x45, 0x46, 0x2E, 0x9A};
constexpr uint8_t kEndMarker[] = {0xF6, 0x28, 0x55, 0xAA};
// The tags the simulated Dulk firmware expects (development values).
const std::string kPlatformTag = "m7081-dev-platform";
const std::string kVendorTag = "m7081-kvz0";

uint32_t LE32(const Bytes& b, size_t at) {
    return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<uint32_t>(b[at + 3]) << 24);
}

// False for a block shorter than the head, so callers need not check the length first.
bool Head(const Bytes& cdb, std::initializer_list<uint8_t> head) {
    return cdb.size() >= head.size() && std::equal(head.begin(), head.end(), cdb.begin());
}

// Padding is off: length must be a multiple of 16 and the key 32 bytes long, and the result has
// the same length as the input.
Bytes AesDecrypt(const Bytes& key, const uint8_t* in, size_t length) {
    std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
    Bytes out(length + 16);
    int n = 0;
    int tail = 0;
    if (!ctx || EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_ecb(), nullptr, key.data(), nullptr) != 1 ||
        EVP_CIPHER_CTX_set_padding(ctx.get(), 0) != 1 ||
        EVP_DecryptUpdate(ctx.get(), out.data(), &n, in, static_cast<int>(length)) != 1 ||
        EVP_DecryptFinal_ex(ctx.get(), out.data() + n, &tail) != 1) {
        throw std::runtime_error("disksim: the authentication cipher failed");
    }
    out.resize(static_cast<size_t>(n + tail));
    return out;
}

scsisim::ScsiResult Illegal() { return scsisim::ScsiResult::CheckCondition(0x05, 0x24, 0x00); }

}  // namespace

// The setters called here lock m_diskMutex or the base's lock themselves, so the constructor holds
// neither.
WholeDisk::WholeDisk(std::optional<Bytes> channelKey, std::array<Bytes, 2> authKeys, bool kindByte)
    : SecureDisk(std::move(channelKey)), m_authKeys(std::move(authKeys)), m_kindByte(kindByte),
      m_iso(kIsoBlocks * kBlock, 0) {
    setSerial("SIMDISK0001");
    const std::string version = "KVZ FPDISK-v1.23";
    m_version.assign(version.begin(), version.end());
    m_version.push_back(0);
    // Command sectors reach the PIN and finger code only through this handler; a later setHandler
    // replaces all of it.
    setHandler([this](const SectorRequest& request) { return pinCommand(request); });
    setLocked(true);
    // Byte 7, the number of partitions, is zero in this page, so sectorAccess refuses every sector
    // until a page with entries is set.
    m_partitionPage.assign(kBlock, 0);
    m_names.assign(kNameSlots * kSlotBytes, 0);
}

std::set<uint8_t> WholeDisk::templates() const {
    std::lock_guard<std::mutex> lock(m_diskMutex);
    return m_templates;
}

void WholeDisk::setTemplates(std::set<uint8_t> templates) {
    std::lock_guard<std::mutex> lock(m_diskMutex);
    m_templates = std::move(templates);
}

// Indices the next finger checks will report; those without a stored template are dropped when the
// check starts.
void WholeDisk::setMatch(Bytes indices) {
    std::lock_guard<std::mutex> lock(m_diskMutex);
    m_match = std::move(indices);
}

void WholeDisk::enrolStoresNothing() {
    std::lock_guard<std::mutex> lock(m_diskMutex);
    // Holds for one enrolment: fingerCommand clears it when the enrol command arrives.
    m_storesNothing = true;
}

// The index must be below kNameSlots, as the offset is not checked; setNameSlot has the same rule.
Bytes WholeDisk::nameSlot(size_t index) const {
    std::lock_guard<std::mutex> lock(m_diskMutex);
    const auto at = m_names.begin() + static_cast<std::ptrdiff_t>(index * kSlotBytes);
    return Bytes(at, at + kSlotBytes);
}

void WholeDisk::setNameSlot(size_t index, Bytes slot) {
    slot.resize(kSlotBytes, 0);
    std::lock_guard<std::mutex> lock(m_diskMutex);
    std::copy(slot.begin(), slot.end(), m_names.begin() + static_cast<std::ptrdiff_t>(index * kSlotBytes));
}

size_t WholeDisk::calibrations() const {
    std::lock_guard<std::mutex> lock(m_diskMutex);
    return m_calibrations;
}

void WholeDisk::playTaxDisk() {
    std::lock_guard<std::mutex> lock(m_diskMutex);
    m_tax = true;
}

void WholeDisk::answerApdu(Bytes reply) {
    std::lock_guard<std::mutex> lock(m_diskMutex);
    m_apduReply = std::move(reply);
}

Bytes WholeDisk::taxKey() const {
    std::lock_guard<std::mutex> lock(m_diskMutex);
    return m_taxKey;
}

// A fixed value that tests can predict: 04, then 3, 6, 9 and so on up to 192 in the last byte.
Bytes WholeDisk::ProtectKey() {
    Bytes key(65);
    key[0] = 0x04;
    for (size_t i = 1; i < key.size(); ++i) key[i] = static_cast<uint8_t>(i * 3);
    return key;
}

// Answers one APDU with data followed by a status word, high byte first. Runs under m_diskMutex,
// which pinCommand holds.
Bytes WholeDisk::taxCommand(const Bytes& apdu) {
    auto status = [](Bytes data, uint16_t sw) {
        data.push_back(static_cast<uint8_t>(sw >> 8));
        data.push_back(static_cast<uint8_t>(sw));
        return data;
    };
    // A prepared reply is used once and goes out as given: no status word is added and the APDU is
    // not examined.
    if (m_apduReply) {
        Bytes reply = std::move(*m_apduReply);
        m_apduReply.reset();
        return reply;
    }
    if (apdu.size() < 5 || apdu[0] != 0x80) return status({}, 0x6E00);
    const uint8_t ins = apdu[1];
    const uint8_t p1 = apdu[2];
    const size_t lc = apdu[4];
    const Bytes data(apdu.begin() + 5, apdu.end());
    // These instructions carry data and need exactly lc bytes after the header. The others must be
    // the bare five bytes, where the last one can give a wanted length, as in 0x84.
    const bool case3 = ins == 0xA0 || ins == 0xA6 || ins == 0xA8 || ins == 0xAC || ins == 0xAE || ins == 0xAF ||
                       ins == 0xB8;
    if (case3 && data.size() != lc) return status({}, 0x6700);
    if (!case3 && apdu.size() != 5) return status({}, 0x6700);
    // XOR with the key, repeated as often as needed, so applying it twice gives back the input.
    auto keyed = [this](const Bytes& in) {
        Bytes out = in;
        for (size_t i = 0; i < out.size(); ++i) out[i] ^= m_taxKey.empty() ? 0 : m_taxKey[i % m_taxKey.size()];
        return out;
    };
    switch (ins) {
    case 0x84:
        // A length byte of 0 asks for 256 bytes, as in short APDUs. The new challenge replaces an
        // earlier one.
        m_taxChallenge.assign(lc == 0 ? 256 : lc, 0);
        RAND_bytes(m_taxChallenge.data(), static_cast<int>(m_taxChallenge.size()));
        return status(m_taxChallenge, 0x9000);
    case 0xA0:
        if (data.size() != 64) return status({}, 0x6700);
        m_taxKey = data;
        return status({}, 0x9000);
    case 0xA2:
        return status(ProtectKey(), 0x9000);
    case 0xA4: {
        if (p1 > 3) return status({}, 0x6A86);
        if (m_taxKey.empty()) return status({}, 0x6985);
        // The plain block is 16 equal bytes chosen by p1: for p1 = 2 it is sixteen times 0x20,
        // then XORed with the start of the key.
        return status(keyed(Bytes(16, static_cast<uint8_t>(0x10 * p1))), 0x9000);
    }
    case 0xA6:
    case 0xA8:
    case 0xAC:
        if (m_taxKey.empty()) return status({}, 0x6985);
        // m_authState has one byte per step: 0xA8 marks byte 1, 0xAC byte 2, and a good 0xAE or
        // 0xAF sets byte 0 to 1 or 3. 0xB0 reads the bytes and 0xB6 clears them.
        if (ins == 0xA8) m_authState[1] = 1;
        if (ins == 0xAC) m_authState[2] = 1;
        return status(keyed(data), 0x9000);
    case 0xAE:
    case 0xAF: {
        const bool good = !m_taxChallenge.empty() && !m_taxKey.empty() &&
                          data == keyed(Bytes(m_taxChallenge.begin(),
                                              m_taxChallenge.begin() +
                                                  static_cast<std::ptrdiff_t>(std::min(data.size(), m_taxChallenge.size()))));
        // Spent by a right and a wrong response alike, so each attempt needs a new 0x84 first.
        m_taxChallenge.clear();
        if (!good) return status({}, 0x6300);
        m_authState[0] = ins == 0xAE ? 1 : 3;
        return status({}, 0x9000);
    }
    case 0xB0:
        return status(m_authState, 0x9000);
    case 0xB6:
        m_authState.assign(3, 0);
        return status({}, 0x9000);
    case 0xB8:
        m_workMode = data.at(0);
        return status({}, 0x9000);
    case 0xBA:
        return status({m_workMode}, 0x9000);
    default:
        return status({}, 0x6D00);
    }
}

// Called by the base, under its lock, when a read finds no pending answer. Each such read takes
// one step from m_capture; once it is empty the read is refused.
std::optional<SectorAnswer> WholeDisk::idleAnswer() {
    std::lock_guard<std::mutex> lock(m_diskMutex);
    if (m_capture.empty()) return std::nullopt;
    auto [answer, effect] = std::move(m_capture.front());
    m_capture.pop_front();
    // Effects run when the host fetches the answer, not when the command arrives. m_diskMutex is
    // held here, so they change members directly and must not lock.
    if (effect) effect();
    return answer;
}

// Handles the fingerprint commands; an empty result tells pinCommand to go on with its own. The
// caller holds m_diskMutex.
std::optional<SectorAnswer> WholeDisk::fingerCommand(const SectorRequest& request) {
    const Bytes& body = request.body;
    const SectorAnswer good{0x00, 0x21, {}};
    switch (request.cmd) {
    case 0x01: {
        if (body.size() > 1) return SectorAnswer{0x00, 0x0B, {}};
        // Without a body the lowest free index is taken: with 0, 1 and 3 in use it is 2. A
        // one-byte body names the index, even one already in use.
        uint8_t slot = 0;
        if (body.size() == 1) {
            slot = body[0];
        } else {
            while (m_templates.count(slot) != 0) ++slot;
        }
        // A new capture drops the steps of an unfinished one.
        m_capture.clear();
        // The direct reply counts as the first answer and the entry after the loop as the last, so
        // the loop adds the ones between. For four presses it queues two.
        for (size_t i = 1; i + 1 < kEnrolPresses; ++i) m_capture.emplace_back(good, nullptr);
        const bool stores = !m_storesNothing;
        m_storesNothing = false;
        // The template is stored by this last step, so an enrolment abandoned earlier leaves
        // m_templates unchanged.
        m_capture.emplace_back(SectorAnswer{}, [this, slot, stores] {
            if (stores) m_templates.insert(slot);
        });
        return good;
    }
    case 0x02: {
        m_capture.clear();
        Bytes matched;
        // Keeps the order given to setMatch, and only indices that have a template.
        for (uint8_t index : m_match) {
            if (m_templates.count(index) != 0) matched.push_back(index);
        }
        if (matched.empty()) {
            m_capture.emplace_back(SectorAnswer{0x00, 0x01, {}}, nullptr);
        } else {
            // The indices count as verified once this result is read; command 0x51 then reports
            // them.
            m_capture.emplace_back(SectorAnswer{0x00, 0x00, matched}, [this, matched] {
                m_fingerVerified.insert(matched.begin(), matched.end());
            });
        }
        return SectorAnswer{0x00, 0x25, {}};
    }
    case 0x03:
        // An empty body deletes all templates, one byte deletes that index. Deleting an index that
        // is not there succeeds as well.
        if (body.empty()) {
            m_templates.clear();
        } else if (body.size() == 1) {
            m_templates.erase(body[0]);
        } else {
            return SectorAnswer{0x00, 0x0B, {}};
        }
        return SectorAnswer{};
    case 0x04:
        // Cancels the capture: after this reply is fetched, further reads find no step and are
        // refused.
        m_capture.clear();
        return SectorAnswer{0x00, 0x02, {}};
    case 0x05:
        return SectorAnswer{0x00, 0x00, Bytes(m_templates.begin(), m_templates.end())};
    case 0x07:
        ++m_calibrations;
        return SectorAnswer{};
    case 0x51:
        // The PIN form carries 1 in the low four bits.
        if (body.size() != 1 || (body[0] & 0x0F) != 0) return std::nullopt;
        // The high four bits are the finger index: body 0x30 asks about finger 3. Bodies of
        // another form leave this function and meet the 0x51 case in pinCommand.
        return SectorAnswer{0x00, static_cast<uint8_t>(m_fingerVerified.count(body[0] >> 4) != 0 ? 0x00 : 0x0D), {}};
    case 0x56:
    case 0x57: {
        if (body.size() < 4) return SectorAnswer{0x00, 0x0B, {}};
        // Offset and length are big-endian 16-bit values, so their sum cannot overflow and the
        // range check below holds. 00 20 00 10 means 16 bytes from offset 32.
        const size_t offset = static_cast<size_t>(body[0] << 8 | body[1]);
        const size_t length = static_cast<size_t>(body[2] << 8 | body[3]);
        if (offset + length > m_names.size()) return SectorAnswer{0x00, 0x0B, {}};
        const auto at = m_names.begin() + static_cast<std::ptrdiff_t>(offset);
        if (request.cmd == 0x56) return SectorAnswer{0x00, 0x00, Bytes(at, at + static_cast<std::ptrdiff_t>(length))};
        // A write must bring exactly as many bytes as it announces; a read returns above and
        // ignores anything after the first four.
        if (body.size() != 4 + length) return SectorAnswer{0x00, 0x0B, {}};
        std::copy(body.begin() + 4, body.end(), at);
        return SectorAnswer{};
    }
    default:
        return std::nullopt;
    }
}

// Selectors count from 1, the pages in m_lockPages from 0.
void WholeDisk::setLockPage(uint8_t selector, Bytes page) {
    page.resize(kBlock, 0);
    std::lock_guard<std::mutex> lock(m_diskMutex);
    m_lockPages.at(selector - 1) = std::move(page);
}

void WholeDisk::setLocked(bool locked) {
    // AA 55 at the start means locked, 55 AA open. setLockPage fills the rest with zeros and takes
    // the lock for each page.
    for (uint8_t s = 1; s <= 3; ++s) setLockPage(s, locked ? Bytes{0xAA, 0x55} : Bytes{0x55, 0xAA});
}

Bytes WholeDisk::lockPage(uint8_t selector) const {
    std::lock_guard<std::mutex> lock(m_diskMutex);
    return m_lockPages.at(selector - 1);
}

std::vector<Bytes> WholeDisk::lockWrites() const {
    std::lock_guard<std::mutex> lock(m_diskMutex);
    return m_lockWrites;
}

std::vector<Bytes> WholeDisk::partitionWrites() const {
    std::lock_guard<std::mutex> lock(m_diskMutex);
    return m_partitionWrites;
}

// Kept in plain form and encrypted when the host reads it. Unlike a write from the host, it needs
// no end marker.
void WholeDisk::setPartitionPage(Bytes page) {
    page.resize(kBlock, 0);
    std::lock_guard<std::mutex> lock(m_diskMutex);
    m_partitionPage = std::move(page);
}

void WholeDisk::setPartitionLocked(size_t i, bool locked) {
    std::lock_guard<std::mutex> lock(m_diskMutex);
    if (locked) {
        m_lockedPartitions.insert(i);
    } else {
        m_lockedPartitions.erase(i);
    }
}

Bytes WholeDisk::sectors(uint64_t first, size_t count) const {
    std::lock_guard<std::mutex> lock(m_diskMutex);
    return heldSectors(first, count);
}

// The caller holds m_diskMutex. Only written sectors are stored, so one that is not in m_sectors
// reads as 512 zeros.
Bytes WholeDisk::heldSectors(uint64_t first, uint64_t count) const {
    Bytes out;
    for (uint64_t s = first; s < first + count; ++s) {
        const auto found = m_sectors.find(s);
        const Bytes sector = found != m_sectors.end() ? found->second : Bytes(kBlock, 0);
        out.insert(out.end(), sector.begin(), sector.end());
    }
    return out;
}

// Empty when the block is neither a sector read nor a sector write, so that raw goes on looking.
std::optional<scsisim::ScsiResult> WholeDisk::sectorAccess(const Bytes& cdb, const scsisim::ScsiCommand& command) {
    const bool reads = command.direction == scsisim::Direction::FromDevice && Head(cdb, {0x3C, 0x02, 0x05});
    // A write of no sectors carries no data phase.
    const bool writes = command.direction != scsisim::Direction::FromDevice && Head(cdb, {0x3B, 0x05, 0x05});
    if (!reads && !writes) return std::nullopt;
    // Both fields are widened to 64 bits, so first + count does not wrap at the top of the 32-bit
    // range.
    const uint64_t first = LE32(cdb, 3);
    const uint64_t count = LE32(cdb, 7);
    if (writes && command.dataOut.size() != count * kBlock) return Illegal();
    // Each sector must lie in a partition of the page, and that one open.
    const size_t partitions = std::min<size_t>(m_partitionPage[7], (kBlock - 8) / 24);
    // All sectors are checked before the first one is stored, so a refused write changes nothing.
    // The count from the page is capped at (512 - 8) / 24 = 21, which keeps the entry reads inside
    // the page.
    for (uint64_t s = first; s < first + count; ++s) {
        bool inside = false;
        for (size_t i = 0; i < partitions && !inside; ++i) {
            uint64_t start = 0;
            uint64_t length = 0;
            // Entries are 24 bytes long from byte 8 on, with the start at offset 8 and the length
            // at 16, both little-endian; hence the loop from the top byte down.
            for (int b = 7; b >= 0; --b) {
                start = start << 8 | m_partitionPage[8 + 24 * i + 8 + b];
                length = length << 8 | m_partitionPage[8 + 24 * i + 16 + b];
            }
            // Subtracting avoids the overflow that start + length could give. With start 100 and
            // length 50, sector 149 is inside and 150 is not.
            if (s < start || s - start >= length) continue;
            // The first partition that contains the sector decides. A locked one refuses reads and
            // writes alike with a data-protect sense.
            if (m_lockedPartitions.count(i) != 0) return scsisim::ScsiResult::CheckCondition(0x07, 0x27, 0x00);
            inside = true;
        }
        if (!inside) return scsisim::ScsiResult::CheckCondition(0x05, 0x21, 0x00);
    }
    if (reads) return scsisim::ScsiResult::Good(heldSectors(first, count));
    for (uint64_t i = 0; i < count; ++i) {
        const auto at = command.dataOut.begin() + static_cast<std::ptrdiff_t>(i * kBlock);
        m_sectors[first + i] = Bytes(at, at + kBlock);
    }
    return scsisim::ScsiResult::Good();
}

// Serves the lock and partition pages. The caller has padded cdb to 16 bytes, which the fixed
// indices need. Empty for other blocks, and also for a write whose data is not one 512-byte page.
std::optional<scsisim::ScsiResult> WholeDisk::pages(const Bytes& cdb, const scsisim::ScsiCommand& command) {
    const bool reads = command.direction == scsisim::Direction::FromDevice;
    const bool writes = command.direction == scsisim::Direction::ToDevice && command.dataOut.size() == kBlock;
    const bool vendorTail = cdb[8] == 0x01 && cdb[14] == 0x4F;
    if (reads && vendorTail && Head(cdb, {0x3C, 0x04, 0x05})) {
        // Byte 6 is the page selector, 1 to 3.
        if (cdb[6] < 1 || cdb[6] > 3) return Illegal();
        return scsisim::ScsiResult::Good(cipher(m_lockPages[cdb[6] - 1], true));
    }
    if (writes && vendorTail && Head(cdb, {0x3B, 0x09, 0x03})) {
        const Bytes page = cipher(command.dataOut, false);
        // Recorded decrypted and before the checks, so lockWrites() also shows refused pages.
        m_lockWrites.push_back(page);
        if (page[0] != 0xFE) return Illegal();
        const Bytes open = {0x55, 0xAA};
        const Bytes shut = {0xAA, 0x55};
        // 02 locks all three pages and 01 opens them. 00 opens the first and leaves the other two
        // as they were.
        switch (page[1]) {
        case 0x02:
            for (Bytes& p : m_lockPages) p = shut;
            break;
        case 0x01:
            for (Bytes& p : m_lockPages) p = open;
            break;
        case 0x00:
            m_lockPages[0] = open;
            break;
        default:
            return Illegal();
        }
        // The assignments above left two-byte pages; a read needs them at full size again.
        for (Bytes& p : m_lockPages) p.resize(kBlock, 0);
        return scsisim::ScsiResult::Good();
    }
    if (reads && Head(cdb, {0x3C, 0x04, 0x02})) return scsisim::ScsiResult::Good(cipher(m_partitionPage, true));
    if (writes && Head(cdb, {0x3B, 0x08})) {
        const Bytes page = cipher(command.dataOut, false);
        m_partitionWrites.push_back(page);
        // A page without the marker in its last four bytes is recorded but does not replace the
        // current one.
        if (!std::equal(std::begin(kEndMarker), std::end(kEndMarker), page.begin() + 508)) return Illegal();
        m_partitionPage = page;
        return scsisim::ScsiResult::Good();
    }
    return std::nullopt;
}

void WholeDisk::setPin(uint8_t kind, const std::string& pin) {
    std::lock_guard<std::mutex> lock(m_diskMutex);
    // Setting a PIN restores the full number of tries and forgets an earlier verification.
    m_pins[kind] = Pin{Bytes(pin.begin(), pin.end()), kMaxTries, false};
}

uint8_t WholeDisk::triesLeft(uint8_t kind) const {
    std::lock_guard<std::mutex> lock(m_diskMutex);
    const auto found = m_pins.find(kind);
    // An unknown kind also gives 0, the same as a blocked PIN.
    return found == m_pins.end() ? 0 : found->second.tries;
}

// Checks a PIN and keeps its counter; the caller holds m_diskMutex. At zero tries even the right
// PIN is refused with state D3. With one try left, a wrong PIN brings the counter to 0 and answers
// 0D, and the next attempt gets D3. The right PIN restores kMaxTries.
SectorAnswer WholeDisk::tryPin(uint8_t kind, const Bytes& pin) {
    auto found = m_pins.find(kind);
    if (found == m_pins.end()) return {0x00, 0x0F, {}};
    Pin& held = found->second;
    if (held.tries == 0) return {0xD3, 0x0F, {}};
    if (held.value != pin) {
        --held.tries;
        // A wrong PIN also withdraws an earlier success.
        held.verified = false;
        return {0x00, 0x0D, {}};
    }
    held.tries = kMaxTries;
    held.verified = true;
    return {};
}

// Handler for the command sectors, called with the base's lock held. The tests come in order:
// stream records, broken frames, APDUs, finger commands, and then the PIN and disk commands below.
SectorAnswer WholeDisk::pinCommand(const SectorRequest& request) {
    std::lock_guard<std::mutex> lock(m_diskMutex);
    if (request.streamFrame) return {};  // an inner-module image record, taken
    if (!request.commandFrame) return {0x00, 0x0E, {}};
    // Without playTaxDisk, command 0x00 falls through to the default and is echoed.
    if (m_tax && request.cmd == 0x00) return SectorAnswer{0x00, 0x00, taxCommand(request.body)};
    if (std::optional<SectorAnswer> finger = fingerCommand(request)) return *finger;
    Bytes body = request.body;
    uint8_t kind = 0;
    const bool takesKind = request.cmd == 0x52 || request.cmd == 0x53 || request.cmd == 0x54;
    // Taking the kind off the front lets the cases below read the body the same way in both forms.
    // Without a kind byte, kind 0 is used.
    if (m_kindByte && takesKind) {
        if (body.empty()) return {0x00, 0x0B, {}};
        kind = body[0];
        body.erase(body.begin());
    }
    switch (request.cmd) {
    case 0x53:
        return tryPin(kind, body);
    case 0x54: {
        // The old PIN ends at the first FF and the rest is the new one: 31 32 FF 33 34 changes
        // "12" to "34".
        const auto separator = std::find(body.begin(), body.end(), 0xFF);
        if (separator == body.end()) return {0x00, 0x0B, {}};
        // The old PIN goes through tryPin, so a wrong one costs a try here too, and the value
        // changes only after a match.
        SectorAnswer answer = tryPin(kind, Bytes(body.begin(), separator));
        if (answer.status == 0) m_pins[kind].value.assign(separator + 1, body.end());
        return answer;
    }
    case 0x52: {
        const auto found = m_pins.find(kind);
        // The first data byte is 1 for a kind that has no PIN; otherwise it is 0 and the tries
        // left follow.
        if (found == m_pins.end()) return {0x00, 0x00, {0x01, 0x00}};
        return {0x00, 0x00, {0x00, found->second.tries}};
    }
    case 0x51: {
        // The low four bits must be 1 and the high four name the kind: 0x21 asks whether PIN kind
        // 2 is verified.
        if (body.size() != 1 || (body[0] & 0x0F) != 1) return {0x00, 0x0B, {}};
        const auto found = m_pins.find(static_cast<uint8_t>(body[0] >> 4));
        return {0x00, static_cast<uint8_t>(found != m_pins.end() && found->second.verified ? 0x00 : 0x0D), {}};
    }
    case 0x7F:
        return {0x00, 0x00, m_version};
    case 0x7E:
        // Byte 0 is the character count. At most 255 characters follow it, so the range stays
        // inside the 512-byte block.
        return {0x00, 0x00, Bytes(m_serialBlock.begin() + 1, m_serialBlock.begin() + 1 + m_serialBlock[0])};
    case 0x55:
        ++m_formats;
        return {};
    case 0x58: {
        // One verified PIN, of whatever kind, is enough to set another.
        const bool authorised =
            std::any_of(m_pins.begin(), m_pins.end(), [](const auto& entry) { return entry.second.verified; });
        if (!m_kindByte || !authorised) return {0x81, 0x0F, {}};
        if (body.empty()) return {0x00, 0x0B, {}};
        // The first body byte is the kind and the rest the new PIN. An existing entry is replaced
        // and has to be verified again.
        m_pins[body[0]] = Pin{Bytes(body.begin() + 1, body.end()), kMaxTries, false};
        return {};
    }
    default:
        // Other commands succeed and return their body.
        return {0x00, 0x00, request.body};
    }
}

// Meant for up to 255 characters, since the count is a single byte.
void WholeDisk::setSerial(const std::string& serial) {
    Bytes block(kBlock, 0);
    block[0] = static_cast<uint8_t>(serial.size());
    std::copy(serial.begin(), serial.end(), block.begin() + 1);
    setSerialBlock(block);
}

std::string WholeDisk::serial() const {
    std::lock_guard<std::mutex> lock(m_diskMutex);
    return std::string(m_serialBlock.begin() + 1, m_serialBlock.begin() + 1 + m_serialBlock[0]);
}

void WholeDisk::setSerialBlock(Bytes block) {
    block.resize(kBlock, 0);
    std::lock_guard<std::mutex> lock(m_diskMutex);
    m_serialBlock = std::move(block);
}

std::vector<std::pair<uint8_t, bool>> WholeDisk::authentications() const {
    std::lock_guard<std::mutex> lock(m_diskMutex);
    return m_auths;
}

std::vector<bool> WholeDisk::dulkAuthentications() const {
    std::lock_guard<std::mutex> lock(m_diskMutex);
    return m_dulkAuths;
}

void WholeDisk::setDulkInfo(Bytes block) {
    block.resize(kBlock, 0);
    std::lock_guard<std::mutex> lock(m_diskMutex);
    m_dulkInfo = std::move(block);
}

bool WholeDisk::channelOpen() const {
    std::lock_guard<std::mutex> lock(m_diskMutex);
    return m_channelOpen;
}

void WholeDisk::setState(uint32_t state, const std::string& label) {
    std::lock_guard<std::mutex> lock(m_diskMutex);
    m_state = state;
    m_label = label;
}

void WholeDisk::setVersion(Bytes text) {
    std::lock_guard<std::mutex> lock(m_diskMutex);
    m_version = std::move(text);
}

size_t WholeDisk::formats() const {
    std::lock_guard<std::mutex> lock(m_diskMutex);
    return m_formats;
}

bool WholeDisk::inLoader() const {
    std::lock_guard<std::mutex> lock(m_diskMutex);
    return m_loader;
}

// Offset and length are in bytes, while the host addresses this area in 512-byte blocks.
Bytes WholeDisk::iso(size_t offset, size_t length) const {
    std::lock_guard<std::mutex> lock(m_diskMutex);
    return Bytes(m_iso.begin() + offset, m_iso.begin() + offset + length);
}

// Applies to the next raw read only; answers on the sector channel keep their length.
void WholeDisk::shortenNextRead(size_t bytes) {
    std::lock_guard<std::mutex> lock(m_diskMutex);
    m_shorten = bytes;
}

std::vector<Bytes> WholeDisk::rawCommands() const {
    std::lock_guard<std::mutex> lock(m_diskMutex);
    return m_raw;
}

Bytes WholeDisk::lastSerialWrite() const {
    std::lock_guard<std::mutex> lock(m_diskMutex);
    return m_lastSerialWrite;
}

scsisim::ScsiResult WholeDisk::Execute(const scsisim::ScsiCommand& command) {
    // Passed on before m_diskMutex is taken: pinCommand and idleAnswer lock it themselves, and
    // std::mutex cannot be locked twice by one thread.
    if (command.cdb == kWriteBlock || command.cdb == kReadBlock) return SecureDisk::Execute(command);
    struct ThreadStop {
        ~ThreadStop() { OPENSSL_thread_stop(); }
    } threadStop;
    std::lock_guard<std::mutex> lock(m_diskMutex);
    // Recorded before it is handled, so rawCommands() includes refused blocks but not those of the
    // channel.
    m_raw.push_back(command.cdb);
    std::optional<scsisim::ScsiResult> result = raw(command);
    if (!result) return Illegal();
    if (m_shorten && command.direction == scsisim::Direction::FromDevice) {
        // The minimum means a read can get shorter but not longer. The request is spent after
        // this.
        result->dataIn.resize(std::min(*m_shorten, result->dataIn.size()));
        m_shorten.reset();
    }
    return *result;
}

// Finds the command by the first bytes of its block. The order matters, because some heads appear
// twice and differ only in the bytes at 8 and 14. An empty result makes Execute refuse the block.
std::optional<scsisim::ScsiResult> WholeDisk::raw(const scsisim::ScsiCommand& command) {
    Bytes cdb = command.cdb;
    cdb.resize(16, 0);
    const bool reads = command.direction == scsisim::Direction::FromDevice;
    const bool writes = command.direction == scsisim::Direction::ToDevice;
    if (auto page = pages(cdb, command)) return page;
    if (auto sector = sectorAccess(cdb, command)) return sector;
    // These three heads come again further down without this tail, so the longer match has to be
    // tested first.
    if (cdb[8] == 0x01 && cdb[14] == 0x4F) {
        if (reads && Head(cdb, {0x3C, 0x06, 0x01})) {
            m_dulkRandom.assign(32, 0);
            RAND_bytes(m_dulkRandom.data(), 32);
            Bytes block(kBlock, 0);
            // Here the random bytes start at byte 2; the other challenge below puts its own at
            // byte 32.
            std::copy(m_dulkRandom.begin(), m_dulkRandom.end(), block.begin() + 2);
            return scsisim::ScsiResult::Good(block);
        }
        if (writes && Head(cdb, {0x3B, 0x07, 0x01}) && command.dataOut.size() == kBlock) {
            bool good = m_dulkRandom.size() == 32;
            if (good) {
                // The host must encrypt with the 32 random bytes in reverse order as the key. The
                // decrypted block has to match in full: one tag from byte 0, 0B at 32, the other
                // tag from 33, and zeros elsewhere.
                const Bytes key(m_dulkRandom.rbegin(), m_dulkRandom.rend());
                Bytes expected(kBlock, 0);
                std::copy(kPlatformTag.begin(), kPlatformTag.end(), expected.begin());
                expected[32] = 0x0B;
                std::copy(kVendorTag.begin(), kVendorTag.end(), expected.begin() + 33);
                good = AesDecrypt(key, command.dataOut.data(), kBlock) == expected;
            }
            // One attempt per random value; a second response without a new read fails on the size
            // test.
            m_dulkRandom.clear();
            // The host gets a good status either way; the outcome shows only in
            // dulkAuthentications().
            m_dulkAuths.push_back(good);
            return scsisim::ScsiResult::Good();
        }
        if (reads && Head(cdb, {0x3C, 0x05, 0x01})) {
            Bytes block = m_dulkInfo;
            block.resize(kBlock, 0);
            return scsisim::ScsiResult::Good(cipher(block, true));
        }
    }
    if (reads && Head(cdb, {0x3C, 0x03, 0x00})) return scsisim::ScsiResult::Good(m_serialBlock);
    if (reads && Head(cdb, {0x3C, 0x06, 0x01})) {
        m_challenge.assign(32, 0);
        RAND_bytes(m_challenge.data(), 32);
        Bytes block(kBlock, 0);
        std::copy(m_challenge.begin(), m_challenge.end(), block.begin() + 32);
        return scsisim::ScsiResult::Good(block);
    }
    if (writes && Head(cdb, {0x3B, 0x07, 0x01}) && command.dataOut.size() == kBlock) {
        const Bytes block = cipher(command.dataOut, false);
        // Selects one of the two authentication keys. Another value fails, but is still recorded
        // with its number.
        const uint8_t k = cdb[3];
        bool good = false;
        if (k < 2 && m_challenge.size() == 32) {
            // Bytes 32 to 63 are decrypted with the key and XORed with bytes 0 to 31, which must
            // give the challenge. Everything from byte 64 on must be zero.
            const Bytes x = AesDecrypt(m_authKeys[k], block.data() + 32, 32);
            good = true;
            for (size_t i = 0; i < 32; ++i) good = good && (x[i] ^ block[i]) == m_challenge[i];
            good = good && std::all_of(block.begin() + 64, block.end(), [](uint8_t b) { return b == 0; });
        }
        m_challenge.clear();  // one response per challenge
        m_auths.emplace_back(k, good);
        return scsisim::ScsiResult::Good();
    }
    if (writes && Head(cdb, {0x3B, 0x04, 0x00}) && command.dataOut.size() == kBlock) {
        // Kept as sent, marker included, even if the write is refused below.
        m_lastSerialWrite = command.dataOut;
        if (!std::equal(std::begin(kEndMarker), std::end(kEndMarker), command.dataOut.begin() + 508)) return Illegal();
        m_serialBlock = command.dataOut;
        // The marker is only checked, not stored, so the serial block reads back with zeros in its
        // last four bytes.
        std::fill(m_serialBlock.begin() + 508, m_serialBlock.end(), 0);
        return scsisim::ScsiResult::Good();
    }
    const bool isoWrite = writes && Head(cdb, {0x3B, 0x05, 0x00});
    const bool isoRead = reads && Head(cdb, {0x3C, 0x02, 0x00});
    if (isoWrite || isoRead) {
        const uint64_t lba = LE32(cdb, 3);
        const uint64_t count = LE32(cdb, 7);
        // An empty range is refused here, while sectorAccess accepts a count of zero.
        if (count == 0 || lba + count > kIsoBlocks) return Illegal();
        const auto at = m_iso.begin() + static_cast<std::ptrdiff_t>(lba * kBlock);
        if (isoRead) return scsisim::ScsiResult::Good(Bytes(at, at + static_cast<std::ptrdiff_t>(count * kBlock)));
        if (command.dataOut.size() != count * kBlock) return Illegal();
        std::copy(command.dataOut.begin(), command.dataOut.end(), at);
        return scsisim::ScsiResult::Good();
    }
    if (writes && Head(cdb, {0x3B, 0x03, 0x05}) && cdb[13] == 0x01 && cdb[14] == 0x4F && command.dataOut.size() == kBlock) {
        const Bytes block = cipher(command.dataOut, false);
        // In this block AA 55 opens the channel and 55 AA closes it, the reverse of their meaning
        // in the lock pages.
        if (block[0] == 0xAA && block[1] == 0x55) {
            m_channelOpen = true;
        } else if (block[0] == 0x55 && block[1] == 0xAA) {
            m_channelOpen = false;
        } else {
            return Illegal();
        }
        return scsisim::ScsiResult::Good();
    }
    if (reads && Head(cdb, {0x3C, 0x05, 0x01})) {
        Bytes block(kBlock, 0);
        // The state is little-endian in bytes 0 to 3. The label follows with two bytes per
        // character and is cut at 24 characters, so it ends by byte 51.
        for (int i = 0; i < 4; ++i) block[i] = static_cast<uint8_t>(m_state >> (8 * i));
        for (size_t i = 0; i < m_label.size() && i < 24; ++i) {
            block[4 + 2 * i] = static_cast<uint8_t>(m_label[i]);
            block[5 + 2 * i] = 0x04;  // a high byte the host drops
        }
        return scsisim::ScsiResult::Good(block);
    }
    if (writes && Head(cdb, {0x3B, 0x01, 0x00}) && command.dataOut.size() == kBlock) {
        const Bytes block = cipher(command.dataOut, false);
        // The block is decrypted first, so under a channel key the host must send the word
        // encrypted.
        if (!std::equal(std::begin(kLoaderWord), std::end(kLoaderWord), block.begin())) return Illegal();
        m_loader = true;
        return scsisim::ScsiResult::Good();
    }
    // The test firmware's restart.
    if (command.dataOut.empty() && Head(cdb, {0xFC, 0xC1, 0x00, 0x00, 0x01, 0x00})) {
        return scsisim::ScsiResult::Good();
    }
    return std::nullopt;
}

}  // namespace disksim
