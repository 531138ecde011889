/*
 * Turns one script text into a list of finger events and a quit flag. Separators become line
 * breaks, each line is read as one command with its numbers, and events are appended in script
 * order. The first bad line discards the whole result, so a caller never gets half a script.
 */
#include "sensorScript.h"

#include <sstream>

namespace demo {
namespace {

using Kind = modulesim::FingerEvent::Kind;

// Fingers and counts a script may name: enough for any demo, small enough
// that a typo cannot queue millions of events.
constexpr long kMaxFinger = 1000;
constexpr long kMaxCount = 100;

// Leaves `out` untouched on failure; a number too large for long fails the extraction and is
// refused too.
bool readNumber(std::istringstream& in, long max, long* out) {
    long value = 0;
    if (!(in >> value) || value < 0 || value > max) return false;
    *out = value;
    return true;
}

}  // namespace

std::optional<sensorScript> parseSensorScript(const std::string& text, std::string* error) {
    sensorScript script;
    std::string normalised = text;
    // A CRLF ending becomes two breaks; the empty line between them is skipped below.
    for (char& c : normalised) {
        if (c == ';' || c == '\n' || c == '\r') c = '\n';
    }
    std::istringstream lines(normalised);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream in(line);
        std::string command;
        if (!(in >> command)) continue;
        long finger = 0;
        long count = 1;
        bool ok = true;
        if (command == "press" || command == "presses") {
            // "press" reads no count and keeps 1, so in "press 5 2" the 2 is left over and refused
            // below.
            ok = readNumber(in, kMaxFinger, &finger) && (command == "press" || readNumber(in, kMaxCount, &count));
            if (ok) {
                auto presses = modulesim::pressesWithLift(static_cast<uint32_t>(finger), static_cast<unsigned>(count));
                script.events.insert(script.events.end(), presses.begin(), presses.end());
            }
        } else if (command == "wait") {
            ok = readNumber(in, kMaxCount, &count);
            // Without `ok`, a failed read would still queue one event, as count starts at 1; "wait
            // 0" queues none.
            for (long i = 0; ok && i < count; ++i) script.events.push_back(modulesim::FingerEvent::of(Kind::Waiting));
        } else if (command == "bad" || command == "partial" || command == "redundant" || command == "nofinger") {
            const Kind kind = command == "bad"         ? Kind::BadImage
                              : command == "partial"   ? Kind::Partial
                              : command == "redundant" ? Kind::Redundant
                                                       : Kind::NoFinger;
            script.events.push_back(modulesim::FingerEvent::of(kind));
        } else if (command == "quit") {
            // Parsing goes on, so a bad command after "quit" still fails the script.
            script.quit = true;
        } else {
            ok = false;
        }
        std::string rest;
        if (ok && (in >> rest)) ok = false;
        if (!ok) {
            if (error != nullptr) *error = "cannot read \"" + line + "\"";
            return std::nullopt;
        }
    }
    return script;
}

}  // namespace demo
