// The sensor scripts the demo sends to the simulated module.
#include <gtest/gtest.h>

#include "sensorScript.h"

namespace {

using Kind = modulesim::FingerEvent::Kind;

// Drops the finger numbers, so a script can be compared with a plain list of kinds. Tests that
// care about the finger look at the events themselves.
std::vector<Kind> kindsOf(const demo::sensorScript& script) {
    std::vector<Kind> kinds;
    for (const auto& event : script.events) kinds.push_back(event.kind);
    return kinds;
}

TEST(sensorScript, EnrolmentScriptOfTheDemo) {
    std::string error;
    // A press command brings its own lift, and "presses 1 2" means finger 1, twice. The four
    // commands therefore give 1 + 2 + 1 + 4 = 8 events.
    auto script = demo::parseSensorScript("nofinger; press 1; bad; presses 1 2", &error);
    ASSERT_TRUE(script) << error;
    EXPECT_EQ(kindsOf(*script), (std::vector<Kind>{Kind::NoFinger, Kind::Press, Kind::Lift, Kind::BadImage,
                                                   Kind::Press, Kind::Lift, Kind::Press, Kind::Lift}));
    for (const auto& event : script->events) {
        if (event.kind == Kind::Press) {
            EXPECT_EQ(event.finger, 1u);
        }
    }
    EXPECT_FALSE(script->quit);
}

TEST(sensorScript, LinesAndSeparatorsAndQuit) {
    // The error pointer may be null. "wait 2" turns into two Waiting events, blank lines and
    // spaces around a command add nothing, and "quit" sets the flag without adding an event.
    auto script = demo::parseSensorScript("wait 2\npartial;redundant\n\n quit \n", nullptr);
    ASSERT_TRUE(script);
    EXPECT_EQ(kindsOf(*script), (std::vector<Kind>{Kind::Waiting, Kind::Waiting, Kind::Partial, Kind::Redundant}));
    EXPECT_TRUE(script->quit);
}

TEST(sensorScript, RefusesWhatItCannotRead) {
    // The last text starts with a good command: one unreadable command refuses the whole script.
    for (const char* text : {"touch", "press", "press x", "presses 1", "presses 1 -1", "presses 1 101",
                             "press 1001", "wait 100000", "bad 3", "press 1; nonsense"}) {
        std::string error;
        EXPECT_FALSE(demo::parseSensorScript(text, &error)) << text;
        EXPECT_FALSE(error.empty()) << text;
    }
}

}  // namespace
