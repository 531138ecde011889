// Test programs that use an emulated tty run under umockdev's preload
// library, which redirects /dev and /sys to the testbed.
#pragma once

namespace simtty {

// Re-executes the running program with LD_PRELOAD naming umockdev's preload
// library (and AddressSanitizer told to accept the load order), unless it
// already runs under it. Call first thing in main.
void runUnderPreload(char** argv);

}  // namespace simtty
