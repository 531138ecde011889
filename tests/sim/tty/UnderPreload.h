// Test programs that use an emulated tty run under umockdev's preload
// library, which redirects /dev and /sys to the testbed.
#pragma once

namespace simtty {

// Re-executes the running program with LD_PRELOAD naming umockdev's preload
// library (and AddressSanitizer told to accept the load order), unless it
// already runs under it. Call first thing in main; a program that makes a
// testbed has done so before main already, unless USBSIM_NO_REEXEC is set
// (sim/start/KitStart.h).
void runUnderPreload(char** argv);

}  // namespace simtty
