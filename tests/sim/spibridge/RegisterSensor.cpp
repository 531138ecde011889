/*
 * Models the sensor as a small state machine driven by its reset and chip-select lines and by the
 * bytes clocked through it. The first byte written in a window sets the register pointer and the
 * direction; later writes or reads advance that pointer. One mutex guards all state, so bus and
 * test sides may run on different threads.
 */
#include "sim/spibridge/RegisterSensor.h"

namespace spisim {

RegisterSensor::RegisterSensor() { loadDefaults(); }

// Takes no lock itself: setReset calls it with the mutex held, and locking again would deadlock.
void RegisterSensor::loadDefaults() {
    m_regs.fill(0);
    m_regs[kChipIdRegister] = kChipId;
}

void RegisterSensor::setReset(bool high) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!high) {
        loadDefaults();
        m_interrupt = false;
        m_window = Window::Idle;
    } else if (m_reset) {
        m_interrupt = true;  // reset done
    }
    // Updated last, because the branch above needs the old level: only a change from low to high
    // raises the interrupt.
    m_reset = !high;
}

void RegisterSensor::setChipSelect(bool high) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_selected = !high;
    // Either level ends the window, so the next byte is taken as an address again.
    m_window = Window::Idle;
}

bool RegisterSensor::write(const Bytes& bytes) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_selected || m_reset) return false;
    for (uint8_t byte : bytes) {
        switch (m_window) {
            case Window::Idle:
                // 0x85 selects register 5 for writing, 0x05 the same one for reading. Without the
                // flag the value is at most 127, always a valid index.
                m_pointer = byte & ~kWriteFlag;
                m_window = (byte & kWriteFlag) != 0 ? Window::Writing : Window::Reading;
                break;
            case Window::Writing:
                m_regs[m_pointer] = byte;
                // After register 127 the pointer wraps to 0.
                m_pointer = static_cast<uint8_t>((m_pointer + 1) % kRegisters);
                break;
            case Window::Reading:
                break;  // bytes clocked in during a read are dummies
        }
    }
    return true;
}

bool RegisterSensor::read(size_t count, Bytes* out) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_selected || m_reset) return false;
    out->clear();
    for (size_t i = 0; i < count; ++i) {
        if (m_window != Window::Reading) {
            out->push_back(kIdleByte);
            continue;
        }
        // Applies wherever a burst passes the status register, not just when it starts there.
        if (m_pointer == kStatusRegister) m_interrupt = false;
        out->push_back(m_regs[m_pointer]);
        m_pointer = static_cast<uint8_t>((m_pointer + 1) % kRegisters);
    }
    return true;
}

uint8_t RegisterSensor::interruptLevel() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_interrupt ? 1 : 0;
}

uint8_t RegisterSensor::reg(uint8_t index) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_regs[index % kRegisters];
}

void RegisterSensor::setReg(uint8_t index, uint8_t value) {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Indexes wrap too, so 129 means register 1; the interrupt line is left alone.
    m_regs[index % kRegisters] = value;
}

void RegisterSensor::raiseInterrupt() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_interrupt = true;
}

bool RegisterSensor::inReset() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_reset;
}

bool RegisterSensor::selected() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_selected;
}

}  // namespace spisim
