/*
 * Plays the fingerprint commands of class 0x80 against scripted captures. F1 or F2 starts a
 * capture, each F5 poll with P1 0 moves one entry along the scripted state list, and F4 drops the
 * capture. Everything lives in the card's finger state, so the applet itself holds nothing between
 * commands.
 */
#include "sim/skf/SkfFingerApplet.h"

#include <algorithm>

#include "sim/skf/SkfAccess.h"

namespace skfsim {

namespace {

constexpr uint8_t kStateNoCapture = 0x03;
constexpr uint8_t kStateNoMatch = 0xF2;

// On these states a verification without matches is rewritten and an enrolment stores its
// template.
bool finishing(uint8_t state) { return state == 0xD1 || state == 0xE1 || state == 0xF1; }

// Clearing stored lets the new enrolment store a template of its own.
void start(SkfFingerState& f, SkfFingerState::Capture capture) {
    f.capture = capture;
    f.step = 0;
    f.stored = false;
}

// The state the next poll reports; a finished enrolment stores its template
// once.
uint8_t poll(SkfFingerState& f) {
    if (f.capture == SkfFingerState::Capture::None) return kStateNoCapture;
    const bool enrol = f.capture == SkfFingerState::Capture::Enrol;
    const std::vector<uint8_t>& states = enrol ? f.enrolStates : f.verifyStates;
    if (states.empty()) return kStateNoCapture;
    // The last state repeats once the list is used up: three states are reported as 0, 1, 2, 2.
    uint8_t state = states[std::min(f.step, states.size() - 1)];
    if (f.step < states.size()) ++f.step;
    if (!enrol && finishing(state) && f.matches.empty()) state = kStateNoMatch;
    if (enrol && finishing(state) && f.storeOnFinish && !f.stored) {
        // With slots 0, 1 and 3 taken, the new template gets 2; sorting afterwards keeps the list
        // ascending.
        uint8_t slot = 0;
        while (std::find(f.slots.begin(), f.slots.end(), slot) != f.slots.end()) ++slot;
        f.slots.push_back(slot);
        std::sort(f.slots.begin(), f.slots.end());
        f.stored = true;
    }
    return state;
}

Answer remove(SkfFingerState& f, uint8_t p1) {
    if (p1 == 0) {
        f.slots.clear();
        return Answer::ok();
    }
    // P1 3 deletes slot 2, since P1 0 already means all.
    auto it = std::find(f.slots.begin(), f.slots.end(), static_cast<uint8_t>(p1 - 1));
    if (it == f.slots.end()) return Answer::status(kSwNotFound);
    f.slots.erase(it);
    return Answer::ok();
}

}  // namespace

std::optional<Answer> SkfFingerApplet::handle(SkfCard&, CardState& state, const Apdu& apdu) {
    if (apdu.cla != 0x80) return std::nullopt;
    SkfFingerState& f = state.finger;
    switch (apdu.ins) {
        case 0x7F: return Answer::ok(f.userId);
        case 0xF1:
            if (f.slots.size() >= f.capacity) return Answer::status(kSwNoSpace);
            start(f, SkfFingerState::Capture::Enrol);
            return Answer::ok();
        case 0xF2:
            if (!apdu.data.empty() && apdu.data.size() != 2) return Answer::status(kSwWrongLength);
            // An F2 without data must not keep the value of an earlier one.
            f.verifyValue.reset();
            if (apdu.data.size() == 2) f.verifyValue = be16(apdu.data.data());
            start(f, SkfFingerState::Capture::Verify);
            return Answer::ok();
        case 0xF3: return remove(f, apdu.p1);
        case 0xF4:
            f.capture = SkfFingerState::Capture::None;
            return Answer::ok();
        case 0xF5:
            // Reading the state also advances it and may store a template.
            if (apdu.p1 == 0x00) return Answer::ok(Bytes{poll(f)});
            if (apdu.p1 == 0x01) return Answer::ok(f.matches);
            return Answer::status(kSwWrongP1P2);
        case 0xF6:
            if (apdu.p1 != 0x80) return Answer::status(kSwWrongP1P2);
            return Answer::ok(f.slots);
        default: return std::nullopt;
    }
}

}  // namespace skfsim
