// A fingerprint sensor as its SPI bus sees it: a bank of 8-bit registers
// behind a reset line, a chip select and an interrupt line.
//
// Bus protocol of the sensor, per chip-select window (chip select low):
//   first byte 0x80 | r: write; the following bytes go to r, r+1, ...
//   first byte r (< 0x80): read; the bytes clocked out afterwards come from
//   r, r+1, ...
// Reading the status register (0x00) clears the interrupt line. Holding reset
// low puts every register back to its default; releasing it raises the
// interrupt line ("reset done"). Register 0x01 holds the chip id.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

namespace spisim {

using Bytes = std::vector<uint8_t>;

class RegisterSensor {
public:
    static constexpr size_t kRegisters = 128;
    static constexpr uint8_t kStatusRegister = 0x00;
    static constexpr uint8_t kChipIdRegister = 0x01;
    static constexpr uint8_t kChipId = 0x5A;
    static constexpr uint8_t kWriteFlag = 0x80;
    // What the sensor drives onto the bus when it has nothing to say.
    static constexpr uint8_t kIdleByte = 0xFF;

    RegisterSensor();

    void setReset(bool high);
    void setChipSelect(bool high);
    // Bytes the host clocks in; false when the sensor is not selected or is
    // held in reset (nothing is taken).
    bool write(const Bytes& bytes);
    // Bytes clocked out; false as for write.
    bool read(size_t count, Bytes* out);
    uint8_t interruptLevel() const;

    // Test side.
    uint8_t reg(uint8_t index) const;
    void setReg(uint8_t index, uint8_t value);
    void raiseInterrupt();
    bool inReset() const;
    bool selected() const;

private:
    enum class Window { Idle, Writing, Reading };

    void loadDefaults();

    mutable std::mutex m_mutex;
    std::array<uint8_t, kRegisters> m_regs{};
    bool m_reset = false;      // reset line low
    bool m_selected = false;   // chip select low
    bool m_interrupt = false;
    Window m_window = Window::Idle;
    uint8_t m_pointer = 0;
};

}  // namespace spisim
