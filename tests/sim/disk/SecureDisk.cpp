/*
 * Plays a disk whose commands and answers travel as 512-byte sectors, written and fetched by two
 * vendor SCSI blocks. A write is decrypted, parsed into a SectorRequest and handed to the handler,
 * whose answer is framed and kept in m_pending; a later read encrypts and returns it. Injected
 * faults are consulted on the read, ahead of the pending answer. m_mutex is held through the whole
 * of Execute, including the calls to the handler and to idleAnswer, so neither may call a method
 * that locks it again.
 */
#include "sim/disk/SecureDisk.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <stdexcept>

#include "sim/ByteJoin.h"

namespace disksim {

namespace {

constexpr uint8_t kScsiIllegalRequest = 0x05;
constexpr uint8_t kInvalidCommand = 0x20;
constexpr size_t kTrailerAt = 508;
const Bytes kTrailer = {0xF6, 0x28, 0x55, 0xAA};
const Bytes kAgainHead = {0x00, 0xD0, 0x00, 0x01};

size_t Be16(const Bytes& b, size_t at) { return static_cast<size_t>(b[at]) << 8 | b[at + 1]; }

// Compares with the high byte first. A position past the end gives false, so a bad length cannot
// cause a read outside the sector.
bool CrcAt(const Bytes& b, size_t at, uint16_t crc) {
    return at + 1 < b.size() && b[at] == static_cast<uint8_t>(crc >> 8) && b[at + 1] == static_cast<uint8_t>(crc);
}

scsisim::ScsiResult Refused() {
    return scsisim::ScsiResult::CheckCondition(kScsiIllegalRequest, kInvalidCommand, 0);
}

}  // namespace

const Bytes kWriteBlock = {0x3B, 0x02, 0x05, 0x00, 0x00, 0x00, 0x00, 0x00,
                           0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x4F, 0x00};
const Bytes kReadBlock = {0x3C, 0x01, 0x05, 0x00, 0x00, 0x00, 0x00, 0x00,
                          0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x4F, 0x00};

// Works bit by bit from the low end with the reflected polynomial 0x8408, a start value of 0 and
// no final inversion. The single byte 01 gives 0x1189.
uint16_t Crc16(const uint8_t* data, size_t length) {
    uint16_t crc = 0;
    for (size_t i = 0; i < length; ++i) {
        crc ^= data[i];
        for (int bit = 0; bit < 8; ++bit) crc = (crc & 1) != 0 ? static_cast<uint16_t>((crc >> 1) ^ 0x8408) : crc >> 1;
    }
    return crc;
}

// With three data bytes, bytes 6 and 7 are 00 03, the CRC covers the first 11 bytes, and it sits
// at 11 and 12, high byte first.
Bytes AnswerSector(const SectorAnswer& answer) {
    Bytes sector = simbytes::Joined({0x00, 0x00, 0x00, answer.state, 0x00, answer.status,
                                     static_cast<uint8_t>(answer.data.size() >> 8), static_cast<uint8_t>(answer.data.size())},
                                    answer.data);
    const uint16_t crc = Crc16(sector.data(), sector.size());
    sector.push_back(static_cast<uint8_t>(crc >> 8));
    sector.push_back(static_cast<uint8_t>(crc));
    // This only pads. Up to 502 data bytes fit in a sector beside the 8-byte head and the CRC.
    if (sector.size() < kSectorBytes) sector.resize(kSectorBytes, 0);
    return sector;
}

Bytes LoadKey(const std::string& fileName) {
    std::ifstream file(std::string(M7081_SIM_KEYS_DIR) + "/" + fileName, std::ios::binary);
    Bytes key((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    // A file that cannot be opened reads as empty and so ends here too.
    if (key.size() != 32) throw std::runtime_error("disksim: no 32-byte key in " + fileName);
    return key;
}

// A key must have 32 bytes, since cipher passes it to AES-256 without its length.
SecureDisk::SecureDisk(std::optional<Bytes> key) : m_key(std::move(key)) {
    m_handler = [](const SectorRequest& request) { return SectorAnswer{0, 0, request.body}; };
}

void SecureDisk::setHandler(Handler handler) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_handler = std::move(handler);
}

void SecureDisk::answerAgain(size_t count) {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Replaces a count that is still running; it does not add to it.
    m_again = count;
}

void SecureDisk::answerAgainForever(bool forever) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_againForever = forever;
}

void SecureDisk::corruptNextCrc() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_corruptCrc = true;
}

void SecureDisk::answerRaw(Bytes bytes) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_raw = std::move(bytes);
}

std::vector<SectorRequest> SecureDisk::requests() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_requests;
}

size_t SecureDisk::reads() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_reads;
}

// Padding is off, so the output is as long as the input and the input must be a multiple of 16
// bytes; otherwise the final step fails and this throws. It takes no lock, so it can be called
// with one held.
Bytes SecureDisk::cipher(const Bytes& in, bool encrypt) const {
    if (!m_key || in.empty()) return in;
    std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
    Bytes out(in.size() + 16);
    int n = 0;
    int tail = 0;
    if (!ctx || EVP_CipherInit_ex(ctx.get(), EVP_aes_256_ecb(), nullptr, m_key->data(), nullptr, encrypt ? 1 : 0) != 1 ||
        EVP_CIPHER_CTX_set_padding(ctx.get(), 0) != 1 ||
        EVP_CipherUpdate(ctx.get(), out.data(), &n, in.data(), static_cast<int>(in.size())) != 1 ||
        EVP_CipherFinal_ex(ctx.get(), out.data() + n, &tail) != 1) {
        throw std::runtime_error("disksim: the channel cipher failed");
    }
    out.resize(static_cast<size_t>(n + tail));
    return out;
}

// Tries the command layout first, then the stream layout. If neither fits, both frame flags stay
// false and the body stays empty, but the raw sector is kept.
SectorRequest SecureDisk::parse(const Bytes& sector) const {
    SectorRequest request;
    request.sector = sector;
    if (sector.size() != kSectorBytes) return request;
    // Only reported; a missing trailer does not stop the frame from being accepted.
    request.trailer = std::equal(kTrailer.begin(), kTrailer.end(), sector.begin() + kTrailerAt);
    const size_t total = Be16(sector, 0);
    if (sector[2] == 0x55 && sector[3] == 0xAA && total >= 10) {
        const size_t n = Be16(sector, 8);
        // The first length counts everything after itself, CRC included. With a 4-byte body it is
        // 14, the CRC covers bytes 2 to 13 and stands at 14 and 15. The limit keeps the CRC in
        // front of the trailer.
        if (total == n + 10 && 12 + n <= kTrailerAt && CrcAt(sector, 10 + n, Crc16(sector.data() + 2, 8 + n))) {
            request.commandFrame = true;
            request.cmd = sector[5];
            request.body.assign(sector.begin() + 10, sector.begin() + 10 + static_cast<std::ptrdiff_t>(n));
            return request;
        }
    }
    // Here the length counts just the body and the CRC: 6 means a body at bytes 2 to 5 and the CRC
    // at 6 and 7.
    if (total >= 2 && total + 2 <= kTrailerAt) {
        const size_t n = total - 2;
        if (CrcAt(sector, 2 + n, Crc16(sector.data() + 2, n))) {
            request.streamFrame = true;
            request.body.assign(sector.begin() + 2, sector.begin() + 2 + static_cast<std::ptrdiff_t>(n));
        }
    }
    return request;
}

scsisim::ScsiResult SecureDisk::Execute(const scsisim::ScsiCommand& command) {
    // The channel cipher runs on the emulation thread, which may outlive
    // OpenSSL's clean-up at exit: its per-thread state goes when this returns.
    struct ThreadStop {
        ~ThreadStop() { OPENSSL_thread_stop(); }
    } threadStop;
    std::lock_guard<std::mutex> lock(m_mutex);
    if (command.cdb == kWriteBlock && command.direction == scsisim::Direction::ToDevice) {
        // Refused here because cipher would throw on a partial block.
        if (m_key && command.dataOut.size() % 16 != 0) return Refused();
        const SectorRequest request = parse(cipher(command.dataOut, false));
        m_requests.push_back(request);
        // An answer that was not fetched yet is replaced.
        m_pending = AnswerSector(m_handler(request));
        return scsisim::ScsiResult::Good();
    }
    if (command.cdb == kReadBlock && command.direction == scsisim::Direction::FromDevice) {
        ++m_reads;
        Bytes answer;
        // The order sets the priority: "again" comes first and leaves a raw or pending answer
        // waiting for a later read.
        if (m_againForever || m_again > 0) {
            if (m_again > 0) --m_again;
            answer = kAgainHead;
            answer.resize(kSectorBytes, 0);
        } else if (m_raw) {
            answer = std::move(*m_raw);
            m_raw.reset();
            // Rounds up to whole cipher blocks: 20 bytes become 32, and 512 stay 512.
            answer.resize((answer.size() + 15) / 16 * 16, 0);
        } else if (m_pending) {
            answer = std::move(*m_pending);
            m_pending.reset();
            if (m_corruptCrc) {
                m_corruptCrc = false;
                const size_t n = Be16(answer, 6);
                // Bytes 6 and 7 hold the data length n, so 8 + n is the high byte of the CRC. The
                // flag is spent only on a pending answer; "again", raw and idle answers leave it
                // set.
                answer[8 + n] ^= 0xFF;
            }
        } else if (std::optional<SectorAnswer> idle = idleAnswer()) {
            answer = AnswerSector(*idle);
        } else {
            return Refused();
        }
        Bytes sent = cipher(answer, true);
        // Fits the answer to the length the host asked for. Zeros added here come after
        // encryption, so they travel as they are.
        sent.resize(command.dataInLength, 0);
        return scsisim::ScsiResult::Good(sent);
    }
    return Refused();
}

}  // namespace disksim
