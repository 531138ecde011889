// Plain records shared by the simulated module's parts: the finger events a
// test scripts, the faults it injects and what the module received.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "sim/module/Bytes.h"

namespace modulesim {

enum class ModuleMode { UserFirmware, Loader };

// One thing the sensor reports at the next capture poll.
struct FingerEvent {
    enum class Kind {
        NoFinger,   // nothing on the sensor
        Waiting,    // still waiting for a finger
        Press,      // a good press of finger `finger`; in a verification it matches or not
        Redundant,  // a press too like the ones before
        BadImage,   // an image the module cannot use
        Partial,    // only part of a finger
        Lift,       // the module asks for the finger to be lifted
        Silence,    // the module does not answer this poll at all
    };
    Kind kind = Kind::Waiting;
    uint32_t finger = 0;

    static FingerEvent press(uint32_t finger) { return {Kind::Press, finger}; }
    static FingerEvent of(Kind kind) { return {kind, 0}; }
};

// count presses of one finger, each followed by a lift, as a person enrols.
inline std::vector<FingerEvent> pressesWithLift(uint32_t finger, unsigned count)
{
    std::vector<FingerEvent> events;
    for (unsigned i = 0; i < count; ++i) {
        events.push_back(FingerEvent::press(finger));
        events.push_back(FingerEvent::of(FingerEvent::Kind::Lift));
    }
    return events;
}

// A fault the module plays on the next matching command, `times` times.
struct Fault {
    enum class Kind {
        WrongCrc,    // the reply frame's CRC is wrong (module frames only)
        Status,      // the command is not run; the reply carries `status` and no data
        StatusWord,  // loader: the command is not run; the reply is `statusWord` alone
        Silence,     // the command is not run and nothing is answered
        ShortReply,  // the command runs; only the first `keepBytes` bytes of the vendor frame go back
    };
    Kind kind = Kind::Status;
    uint8_t status = 0;
    uint16_t statusWord = 0;
    size_t keepBytes = 0;
    std::optional<uint8_t> onlyCommand;  // command byte (user firmware) or INS (loader); none: any
    unsigned times = 1;

    static Fault wrongCrc() { return make(Kind::WrongCrc); }
    static Fault withStatus(uint8_t value)
    {
        Fault f = make(Kind::Status);
        f.status = value;
        return f;
    }
    static Fault withStatusWord(uint16_t value)
    {
        Fault f = make(Kind::StatusWord);
        f.statusWord = value;
        return f;
    }
    static Fault silence() { return make(Kind::Silence); }
    static Fault shortReply(size_t keep)
    {
        Fault f = make(Kind::ShortReply);
        f.keepBytes = keep;
        return f;
    }
    Fault on(uint8_t code) const
    {
        Fault f = *this;
        f.onlyCommand = code;
        return f;
    }
    Fault repeat(unsigned count) const
    {
        Fault f = *this;
        f.times = count;
        return f;
    }

private:
    static Fault make(Kind kind)
    {
        Fault f;
        f.kind = kind;
        return f;
    }
};

// One command as the module understood it, after decryption.
struct ReceivedCommand {
    ModuleMode mode = ModuleMode::UserFirmware;
    bool moduleFrame = true;  // false: an APDU (loader) or bytes the module could not read as a frame
    bool encrypted = false;   // the frame arrived encrypted
    Bytes payload;            // the module frame's payload as it came, before decryption
    uint8_t code = 0;         // module command byte, or the APDU's INS
    Bytes data;               // data after the command byte; for an APDU the whole APDU
    bool answered = true;
    uint8_t replyStatus = 0;      // module frames
    uint16_t replyStatusWord = 0; // APDUs
};

}  // namespace modulesim
