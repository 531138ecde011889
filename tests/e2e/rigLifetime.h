// A test process that holds a rig with its daemon running until it is
// killed: the lifetime test starts one and kills it.
#pragma once

namespace e2e {

// The one argument that makes the test program hold a rig instead of
// running the tests.
constexpr const char* kHoldRigFlag = "--hold-a-rig-until-killed";

// Starts the bus, the daemon and a child running as nobody, writes
// "BUS_PID DAEMON_PID NOBODY_PID FOLDER..." (the rig's folders and the
// process's TMPDIR), tabs apart, as one line on standard output, and waits to be killed;
// returns only when the rig could not start, after a line that says why.
int holdRigUntilKilled();

}  // namespace e2e
