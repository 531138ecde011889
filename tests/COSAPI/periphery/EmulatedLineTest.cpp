// The emulated serial line that the serial tests play their devices on:
// what a test's teardown relies on, whatever the device was doing.
#include <fcntl.h>
#include <poll.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <thread>

#include "COSAPI/periphery/SerialRig.h"
#include "Protocols/CmdSet.h"
#include "sim/module/tty/ScriptedLine.h"
#include "sim/module/tty/TtyModule.h"

namespace {

using periphery::Bytes;

// Many times what the line holds.
const Bytes kLongAnswer(kCmdFrameBufferSize, 0x5A);

// A device that answers every request with kLongAnswer on the port, played
// as the tests play one, and a request it answers.
struct Player {
    const char* name;
    std::function<std::shared_ptr<void>(const simtty::TtyPort&)> start;
    Bytes request;
};

void PrintTo(const Player& player, std::ostream* out) { *out << player.name; }

const Player kPlayers[] = {
    {"LineDevice",
     [](const simtty::TtyPort& port) -> std::shared_ptr<void> {
         return std::make_shared<simtty::LineDevice>(
             port, [](const Bytes& pending) { return pending.size(); },
             [](const Bytes&) -> std::optional<Bytes> { return kLongAnswer; });
     },
     Hex("05")},
    {"TtyModule",
     [](const simtty::TtyPort& port) -> std::shared_ptr<void> {
         return std::make_shared<modulesim::TtyModule>(port, [](const Bytes&) {
             modulesim::EngineReply reply;
             reply.body = kLongAnswer;
             return reply;
         });
     },
     modulesim::lineFrame(Hex("01"))},
};

class EmulatedLine : public periphery::SerialRig, public ::testing::WithParamInterface<Player> {};

// A host that asks for a long answer and goes away without reading it leaves
// the device's writer waiting for room on the line; ending the device ends
// that wait instead of waiting for a reader that will never come.
TEST_P(EmulatedLine, DeviceEndsWhileItsAnswerWaitsForAReader) {
    const Player& player = GetParam();
    std::shared_ptr<void> device = player.start(*port_);
    const int host = open(portPath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(host, 0);
    ASSERT_EQ(write(host, player.request.data(), player.request.size()), static_cast<ssize_t>(player.request.size()));
    // The answer has begun, and its writer waits for room.
    pollfd entry{host, POLLIN, 0};
    const int ready = poll(&entry, 1, 10000);
    close(host);
    ASSERT_EQ(ready, 1);

    // The device ends at once; the bound is room for a crowded machine, and
    // the fault it guards against lasts for good.
    constexpr auto kBound = std::chrono::seconds(5);
    auto ended = std::make_shared<std::promise<void>>();
    std::future<void> done = ended->get_future();
    std::thread teardown([ended, owned = std::move(device)]() mutable {
        owned.reset();
        ended->set_value();
    });
    if (done.wait_for(kBound) == std::future_status::ready) {
        teardown.join();
        return;
    }
    ADD_FAILURE() << "the device still waits for room on the line after " << kBound.count() << " s";
    // Left running: the stuck writer keeps its port, so the testbed stays.
    teardown.detach();
    static_cast<void>(testbed_.release());
}

INSTANTIATE_TEST_SUITE_P(Players, EmulatedLine, ::testing::ValuesIn(kPlayers),
                         [](const ::testing::TestParamInfo<Player>& row) { return std::string(row.param.name); });

}  // namespace
