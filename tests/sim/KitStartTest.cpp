// Every program that makes emulated devices gets them whatever its TMPDIR:
// one so long that a socket's path would not fit in it, or one that holds a
// space; and where it cannot, its testbeds say why at once instead of
// leaving a client waiting for good.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <libusb.h>
#include <poll.h>
#include <scsi/sg.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "sim/scsi/ScriptedTarget.h"
#include "sim/scsi/ScsiTestbed.h"
#include "sim/start/KitStart.h"
#include "sim/tty/TtyTestbed.h"
#include "sim/usb/UsbSimTestbed.h"
#include "support/ChildProcess.h"
#include "support/ProcessTree.h"

extern char** environ;

using namespace std::chrono_literals;

namespace {

// A socket's path holds 107 bytes; umockdev's lie at ROOT/ioctl/NODE.
TEST(KitStart, ASocketFitsWhenItsPathHoldsAtMost107Bytes) {
    const struct {
        size_t rootBytes;
        const char* node;
        bool fits;
    } rows[] = {
        {81, "/dev/bus/usb/001/002", true},  {82, "/dev/bus/usb/001/002", false},
        {92, simstart::kOtherNodes, true},   {93, simstart::kOtherNodes, false},
        {16, "/dev/ttyUSB0", true},          {200, "/dev/sg0", false},
    };
    for (const auto& row : rows) {
        const std::string root = "/" + std::string(row.rootBytes - 1, 'r');
        SCOPED_TRACE(std::to_string(row.rootBytes) + " " + row.node);
        const std::string problem = simstart::SocketRoomProblem(root, row.node);
        EXPECT_EQ(problem.empty(), row.fits) << problem;
        if (!row.fits) {
            EXPECT_NE(problem.find(root + "/ioctl" + row.node), std::string::npos) << problem;
        }
    }
}

// Run on its own by the test below, in a program started with the TMPDIR of
// a row: a device of each kit, driven through the requests that go over the
// testbed's sockets (an open of the USB device, the serial port's settings,
// an SG_IO request).
TEST(KitDevices, EachKitGetsADevice) {
    const char* temporary = std::getenv("TMPDIR");
    ASSERT_NE(temporary, nullptr);

    usbsim::Testbed usb;
    ASSERT_TRUE(usb.InMockEnvironment());
    EXPECT_EQ(usb.RootDir().rfind(temporary, 0), 0u) << usb.RootDir();
    usb.AddDevice(usbsim::DeviceDescription::VendorBulk(0x7e4b, 0x1055, 1, 2));
    libusb_context* ctx = nullptr;
    ASSERT_EQ(libusb_init(&ctx), 0);
    libusb_device_handle* handle = libusb_open_device_with_vid_pid(ctx, 0x7e4b, 0x1055);
    EXPECT_NE(handle, nullptr);
    if (handle != nullptr) libusb_close(handle);
    libusb_exit(ctx);

    simtty::TtyTestbed tty;
    simtty::TtyPort* port = tty.addUsbSerialPort("ttyUSB0");
    ASSERT_NE(port, nullptr);
    const int line = open("/dev/ttyUSB0", O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(line, 0) << std::strerror(errno);
    termios settings{};
    EXPECT_EQ(tcgetattr(line, &settings), 0) << std::strerror(errno);
    EXPECT_EQ(write(line, "hi", 2), 2);
    EXPECT_EQ(port->readFromHost(2, 5000), (std::vector<uint8_t>{'h', 'i'}));
    close(line);

    scsisim::ScriptedTarget target;
    scsisim::ScsiTestbed scsi;
    scsisim::ScsiDeviceDescription disk;
    disk.genericName = "sg0";
    scsi.AddDevice(disk, &target);
    const int sg = open("/dev/sg0", O_RDWR | O_CLOEXEC);
    ASSERT_GE(sg, 0) << std::strerror(errno);
    sg_io_hdr_t request = scsisim::TestUnitReadyRequest();
    EXPECT_EQ(ioctl(sg, SG_IO, &request), 0) << std::strerror(errno);
    EXPECT_EQ(request.status, 0);
    close(sg);
    EXPECT_EQ(target.Commands().size(), 1u);
}

struct ProgramRun {
    bool ended = false;  // false: killed at the limit
    int exitCode = -1;
    std::string said;    // standard output and error
};

// This program, its test above alone, with `tmpdir` as its TMPDIR.
ProgramRun RunKitDevices(const std::string& tmpdir, std::chrono::seconds limit) {
    ProgramRun run;
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) return run;
    m7081test::ChildPlan plan;
    plan.argv = {"/proc/self/exe", "--gtest_filter=KitDevices.EachKitGetsADevice"};
    for (char** e = environ; *e != nullptr; ++e) {
        if (std::strncmp(*e, "TMPDIR=", 7) != 0 && std::strncmp(*e, "UMOCKDEV_DIR=", 13) != 0) {
            plan.env.emplace_back(*e);
        }
    }
    plan.env.push_back("TMPDIR=" + tmpdir);
    plan.descriptors = {{out[1], 1}, {out[1], 2}};
    const pid_t child = m7081test::StartChild(plan);
    close(out[1]);
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (bool open = child > 0; open;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd ready{out[0], POLLIN, 0};
        if (left.count() <= 0 || poll(&ready, 1, static_cast<int>(left.count())) <= 0) break;
        char buffer[4096];
        const ssize_t n = read(out[0], buffer, sizeof buffer);
        open = n > 0;
        if (open) run.said.append(buffer, static_cast<size_t>(n));
    }
    close(out[0]);
    if (child <= 0) return run;
    // Its output closes a moment before it has ended.
    int status = 0;
    pid_t ended = 0;
    while ((ended = waitpid(child, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(10ms);
    }
    if (ended != child) {
        kill(child, SIGKILL);
        waitpid(child, &status, 0);
        return run;
    }
    run.ended = WIFEXITED(status);
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

// The folder's entries, once the watcher of the program's own folder has had
// its time to remove it.
std::vector<std::string> LeftIn(const std::string& folder) {
    std::vector<std::string> left;
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    do {
        left.clear();
        std::error_code ec;
        for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
            left.push_back(it->path().string());
        }
        if (!left.empty()) std::this_thread::sleep_for(50ms);
    } while (!left.empty() && std::chrono::steady_clock::now() < deadline);
    return left;
}

// How long a program with a device of each kit takes at most, on a crowded
// machine; a client left waiting for good would wait longer.
constexpr auto kRunLimit = 120s;

TEST(KitStart, AProgramGetsItsDevicesWhateverItsTmpdirAndLeavesNothingInIt) {
    const std::string base = std::filesystem::temp_directory_path().string() + "/";
    std::string longFolder = base;
    longFolder += std::string(longFolder.size() < 100 ? 100 - longFolder.size() : 1, 'l');
    const std::string spaced = base + "with a space";
    for (const std::string& folder : {longFolder, spaced}) {
        SCOPED_TRACE("TMPDIR " + folder);
        ASSERT_TRUE(std::filesystem::create_directory(folder));
        const ProgramRun run = RunKitDevices(folder, kRunLimit);
        EXPECT_TRUE(run.ended) << "still running after " << kRunLimit.count() << " s; it said: " << run.said;
        EXPECT_EQ(run.exitCode, 0) << run.said;
        EXPECT_NE(run.said.find("[  PASSED  ] 1 test"), std::string::npos) << run.said;
        for (const std::string& entry : LeftIn(folder)) ADD_FAILURE() << entry << " left behind";
        std::error_code ec;
        std::filesystem::remove_all(folder, ec);
    }
}

TEST(KitStart, WithoutAFolderForItsSocketsATestbedSaysWhyAtOnce) {
    const std::string missing = std::filesystem::temp_directory_path().string() + "/no-such-folder";
    const ProgramRun run = RunKitDevices(missing, kRunLimit);
    EXPECT_TRUE(run.ended) << "still running after " << kRunLimit.count() << " s; it said: " << run.said;
    EXPECT_EQ(run.exitCode, 1) << run.said;
    EXPECT_NE(run.said.find("no folder for the testbed: TMPDIR " + missing), std::string::npos) << run.said;
}

struct KitOwner {
    pid_t pid = -1;
    int hold = -1;  // closing it ends the owner
    std::string folder;
};

// A process that starts as a kit program does, with `tmpdir` as its TMPDIR,
// and then waits until its `hold` is closed.
KitOwner StartKitOwner(const std::string& tmpdir) {
    KitOwner owner;
    int hold[2];
    int told[2];
    if (pipe2(hold, O_CLOEXEC) != 0) return owner;
    if (pipe2(told, O_CLOEXEC) != 0) {
        close(hold[0]);
        close(hold[1]);
        return owner;
    }
    owner.pid = fork();
    if (owner.pid == 0) {
        close(hold[1]);
        close(told[0]);
        setenv("TMPDIR", tmpdir.c_str(), 1);
        const char* folder = m7081test::KeepTemporaryFilesUntilExit("m7081-test") ? std::getenv("TMPDIR") : "";
        (void)!write(told[1], folder, std::strlen(folder));
        close(told[1]);
        char byte = 0;
        while (read(hold[0], &byte, 1) > 0) {
        }
        _exit(0);
    }
    close(hold[0]);
    close(told[1]);
    owner.hold = hold[1];
    char buffer[512];
    ssize_t got = 0;
    while (owner.pid > 0 && (got = read(told[0], buffer, sizeof buffer)) > 0) {
        owner.folder.append(buffer, static_cast<size_t>(got));
    }
    close(told[0]);
    return owner;
}

// A lock in `folder` that nobody holds, as a kit program killed with its
// watcher leaves it.
void LeaveFreeLock(const std::filesystem::path& folder) {
    std::filesystem::create_directories(folder);
    std::ofstream(folder / "owner.lock").put('\n');
}

std::vector<std::string> SortedNamesIn(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    std::error_code ec;
    for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        names.push_back(it->path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

// What a kit program killed with its watcher leaves (ctest's time-out ends a
// test's whole tree) goes with the next kit program's start; what another
// user's program, a live one, or something else holds stays, and no link is
// followed.
TEST(KitStart, TheNextProgramRemovesTheFolderOfOneKilledWithItsWholeTree) {
    namespace fs = std::filesystem;
    // Short enough that the programs make their folders in it.
    fs::path base = fs::canonical(fs::temp_directory_path());
    if ((base / "kit-sweep-XXXXXX/m7081-test-XXXXXX").string().size() > 64) base = "/tmp";
    std::string made = (base / "kit-sweep-XXXXXX").string();
    ASSERT_NE(mkdtemp(made.data()), nullptr);
    const fs::path tmpdir = fs::canonical(made);
    chmod(tmpdir.c_str(), 0755);

    const KitOwner killed = StartKitOwner(tmpdir.string());
    ASSERT_GT(killed.pid, 0);
    const fs::path killedFolder = killed.folder;
    ASSERT_EQ(killedFolder.parent_path(), tmpdir) << killed.folder;
    m7081test::KillTree(killed.pid, true);
    waitpid(killed.pid, nullptr, 0);
    close(killed.hold);
    ASSERT_TRUE(fs::exists(killedFolder / "owner.lock")) << "the whole-tree kill left no folder";
    // A link out of the folder is not followed.
    LeaveFreeLock(tmpdir / "kept-outside");
    fs::create_directory_symlink(tmpdir / "kept-outside", killedFolder / "outside");

    const KitOwner live = StartKitOwner(tmpdir.string());
    ASSERT_GT(live.pid, 0);
    ASSERT_FALSE(live.folder.empty());
    LeaveFreeLock(tmpdir / "m7081-test-NoLck1");
    fs::remove(tmpdir / "m7081-test-NoLck1" / "owner.lock");
    LeaveFreeLock(tmpdir / "m7081-test-Other1");
    ASSERT_EQ(chown((tmpdir / "m7081-test-Other1" / "owner.lock").c_str(), 65534, 65534), 0);
    ASSERT_EQ(chown((tmpdir / "m7081-test-Other1").c_str(), 65534, 65534), 0);
    LeaveFreeLock(tmpdir / "linked-kit");
    fs::create_directory_symlink(tmpdir / "linked-kit", tmpdir / "m7081-test-Link01");

    const ProgramRun run = RunKitDevices(tmpdir.string(), kRunLimit);
    EXPECT_TRUE(run.ended) << "still running after " << kRunLimit.count() << " s; it said: " << run.said;
    EXPECT_EQ(run.exitCode, 0) << run.said;
    std::vector<std::string> kept = {"kept-outside", "linked-kit", "m7081-test-Link01", "m7081-test-NoLck1",
                                     "m7081-test-Other1", fs::path(live.folder).filename().string()};
    std::sort(kept.begin(), kept.end());
    // The program's own folder goes once it has ended.
    auto left = SortedNamesIn(tmpdir);
    for (const auto deadline = std::chrono::steady_clock::now() + 10s;
         left != kept && std::chrono::steady_clock::now() < deadline; left = SortedNamesIn(tmpdir)) {
        std::this_thread::sleep_for(50ms);
    }
    EXPECT_EQ(left, kept);
    EXPECT_TRUE(fs::exists(tmpdir / "kept-outside" / "owner.lock"));
    EXPECT_TRUE(fs::exists(tmpdir / "linked-kit" / "owner.lock"));

    // The live program's own watcher removes its folder once it has ended.
    close(live.hold);
    waitpid(live.pid, nullptr, 0);
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (fs::exists(live.folder) && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(50ms);
    EXPECT_FALSE(fs::exists(live.folder));
    std::error_code ec;
    fs::remove_all(tmpdir, ec);
}

}  // namespace
