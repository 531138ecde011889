// The little language in which the demo tells the simulated module what its
// sensor sees next: commands separated by ';' or new lines.
//
//   press F          one good press of finger F, then the finger is lifted
//   presses F N      N such presses
//   bad              an image the module cannot use
//   partial          only part of a finger
//   redundant        a press too like the ones before
//   nofinger         nothing on the sensor
//   wait N           N polls that still wait for a finger
//   quit             the module leaves the bus and the program ends
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "sim/module/ModuleTypes.h"

namespace demo {

struct sensorScript {
    std::vector<modulesim::FingerEvent> events;
    bool quit = false;
};

// The events of a script, or nothing (with the reason in `error`) when a
// command is unknown or its numbers are missing or out of range.
std::optional<sensorScript> parseSensorScript(const std::string& text, std::string* error);

}  // namespace demo
