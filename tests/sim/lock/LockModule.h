// A simulated door-lock fingerprint module. On a serial line it reads
// packages (EF 01, four address bytes, identifier, 16-bit length L, payload,
// 16-bit additive sum over identifier, length and payload) and answers each
// command package with an acknowledge (identifier 07) whose first payload
// byte is the confirmation code (a failed command's acknowledge names the
// command code after it). Behind HID reports it reads short APDUs of
// class 80 and answers data and a status word. Both forms play the same
// module: its firmware version, the switch to its loader (the letters
// "TRVX"), the clearing of its firmware and its line speed. Faults can be
// put on the next answer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace locksim {

using Bytes = std::vector<uint8_t>;

// What goes wrong with the next serial answer.
enum class Fault {
    None,
    Silent,      // no answer at all
    BadSum,      // the sum off by one
    Short,       // the answer cut after its head
    Noise,       // bytes before the package's sync bytes
};

class LockModule {
public:
    static constexpr uint8_t kIdCommand = 0x01;
    static constexpr uint8_t kIdAcknowledge = 0x07;
    static constexpr uint8_t kCmdToLoader = 0xFE;
    static constexpr uint8_t kCmdClear = 0x1A;
    static constexpr uint8_t kCmdSpeed = 0x0E;
    static constexpr uint8_t kCodeOk = 0x00;
    static constexpr uint8_t kCodeFailed = 0x01;
    static constexpr uint16_t kSwOk = 0x9000;
    static constexpr uint16_t kSwBadInstruction = 0x6D00;

    explicit LockModule(std::string version = "LOCK-V3.2.0");

    // A whole package in, the answer's bytes out (nothing: silent).
    std::optional<Bytes> handlePackage(const Bytes& package);
    // One APDU in, data and status word out.
    Bytes handleApdu(const Bytes& apdu);

    // The length of the package at the start of pending, once its head has
    // come; 0 while more is needed; 1 for a byte that opens no package.
    static size_t packageLength(const Bytes& pending);
    // A package to address FF FF FF FF.
    static Bytes package(uint8_t id, const Bytes& payload);
    // The 16-bit additive sum.
    static uint16_t sum(const uint8_t* data, size_t length);

    void failNext(Fault fault);
    // The next acknowledge carries this code.
    void codeNext(uint8_t code);
    // The next APDU is answered with this status word and no data.
    void swNext(uint16_t sw);
    void setVersion(std::string version);

    bool inLoader() const;
    bool cleared() const;
    // The speed the last speed command set (0: none).
    unsigned baudRate() const;
    // Packages (serial) or APDUs (HID) received, in order.
    std::vector<Bytes> received() const;

private:
    uint8_t command(uint8_t code, const Bytes& data);

    mutable std::mutex m_mutex;
    std::string m_version;
    bool m_inLoader = false;
    bool m_cleared = false;
    unsigned m_baudRate = 0;
    Fault m_fault = Fault::None;
    std::optional<uint8_t> m_codeNext;
    std::optional<uint16_t> m_swNext;
    std::vector<Bytes> m_received;
};

}  // namespace locksim
