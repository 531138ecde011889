// How every program that sets up emulated devices (the USB, serial and SCSI
// kits) starts: under umockdev's preload library, with its temporary files in
// a folder of its own that leaves room for the testbeds' sockets, whatever
// TMPDIR is. The kits ask here before they make a testbed, which also links
// the step that runs before main into every program that uses one.
#pragma once

#include <string>

typedef struct _UMockdevTestbed UMockdevTestbed;

namespace simstart {

constexpr const char* kPreloadLibrary = "libumockdev-preload.so.0";

// True when the process runs under the preload library.
bool PreloadActive();

// Re-executes the running program with LD_PRELOAD naming umockdev's preload
// library (and AddressSanitizer told to accept the load order), unless it
// already runs under it. Before main, every program that links a kit does
// this unless USBSIM_NO_REEXEC is set.
void RunUnderPreload(char** argv);

// Once under the preload, before main, the process moves its TMPDIR into a
// folder of its own (m7081test::KeepTemporaryFilesUntilExit): made in /tmp
// when TMPDIR's path leaves the sockets too little room, and removed once
// the process has ended, however it ended. Empty when that worked (or was
// not tried, without the preload), otherwise why it did not.
const std::string& TemporaryFolderProblem();

// umockdev listens for a node's requests on a socket at ROOT/ioctl/NODE, and
// for the requests to every other node at ROOT/ioctl/_default.
constexpr const char* kOtherNodes = "/_default";

// Empty when a testbed whose root folder is `root` has room for the socket
// of `devnode` (a path such as "/dev/ttyUSB0", or kOtherNodes), otherwise
// why not. Without the room umockdev aborts the program or leaves its
// clients waiting for good, so the kits check first.
std::string SocketRoomProblem(const std::string& root, const std::string& devnode);

// umockdev names the current testbed's folder in UMOCKDEV_DIR: it sets the
// variable when it makes a testbed, after that testbed's worker thread has
// started, and removes it when the testbed goes, before that thread has
// ended. Adding a name to the environment may move glibc's array of it and
// free the old one under any thread walking it (the worker reading GLib's
// settings, libusb's threads through the preload). So the variable is in the
// environment from before main on, naming a folder that tells the preload
// no testbed is there: umockdev replaces its value in place, and once a
// testbed has gone it takes the slot back that the removal left free. The
// kits make and drop their testbeds only through these two.
UMockdevTestbed* NewTestbed();
void DropTestbed(UMockdevTestbed* testbed);

constexpr const char* kTestbedVariable = "UMOCKDEV_DIR";

}  // namespace simstart
