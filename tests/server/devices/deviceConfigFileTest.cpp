/*
 * Exercises deviceConfig against real files in temporary folders: when it loads, keeps and drops
 * its settings, how its getters report sizes and errors, and what it writes back. Most tests build
 * the object first and then change the file beneath it, since a getter loads on demand and a
 * failed load is tried again at the next call. The last test uses the shared instance and its
 * fixed path, behind a private mount over /etc.
 */
#include <fcntl.h>
#include <malloc.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "COSCommon.h"
#include "devices/deviceConfig.h"
#include "privateMounts.h"
#include "tempFolder.h"

namespace {

// Three COS types, one product ID and one loader type: the list test relies on these counts. It
// has no start_enroll_id, which lets that test see how an absent setting is reported.
const char kUsbConfig[] =
    "{\"hw_type\": \"usb\", \"support_pids\": [4660], \"usb_support_types\": [30, 31, 32], "
    "\"uart_baudrate\": 115200, \"uart_paths\": [], \"sn_binding\": 0, \"loader_cos_types\": [40]}";

// Its hardware type and baud rate differ from those of the USB text, so a test can tell from 57600
// or 115200 which file is loaded.
const char kSerialConfig[] =
    "{\"hw_type\": \"uart_moc\", \"support_pids\": [], \"uart_baudrate\": 57600, "
    "\"uart_paths\": [\"/dev/ttyS0\"], \"sn_binding\": 1}";

TEST(deviceConfigFile, MissingFileFailsUntilItAppears) {
    tempFolder dir;
    deviceConfig config(dir / "devconf");
    _devConfigHardwareType hwType = DEV_CONFIG_HW_NONE;
    // The object was made before the file existed, so construction does not need it; the error
    // comes from the getter.
    EXPECT_EQ(config.getHardwareType(&hwType), FILE_NOT_FOUND);
    uint32_t baudrate = 0;
    EXPECT_EQ(config.getUartBaudrate(&baudrate), FILE_NOT_FOUND);

    writeBytes(dir / "devconf", kSerialConfig);
    // The same object succeeds now, which shows that the earlier failure was not remembered.
    ASSERT_EQ(config.getHardwareType(&hwType), OK);
    EXPECT_EQ(hwType, DEV_CONFIG_HW_UART_MOC);
    ASSERT_EQ(config.getUartBaudrate(&baudrate), OK);
    EXPECT_EQ(baudrate, 57600u);
    EXPECT_TRUE(config.getSNBinding());
    ASSERT_EQ(config.getUartPathCount(), 1u);
    EXPECT_EQ(config.getUartPaths()[0], "/dev/ttyS0");
}

TEST(deviceConfigFile, BadFileFailsUntilMended) {
    tempFolder dir;
    deviceConfig config(dir / "devconf");
    // This is well-formed JSON, so it is refused for its content and not its syntax.
    writeBytes(dir / "devconf", "{\"hw_type\": \"usb\", \"sn_binding\": true}");
    _devConfigHardwareType hwType = DEV_CONFIG_HW_NONE;
    EXPECT_EQ(config.getHardwareType(&hwType), IN_DATA_INVALID);
    size_t count = 0;
    // A second getter gets the load error too, even when it asks only for a count.
    EXPECT_EQ(config.getSupportedCOSTypes(nullptr, &count), IN_DATA_INVALID);

    writeBytes(dir / "devconf", kUsbConfig);
    ASSERT_EQ(config.getSupportedCOSTypes(nullptr, &count), OK);
    EXPECT_EQ(count, 3u);
}

TEST(deviceConfigFile, ReadOnceThenKept) {
    tempFolder dir;
    deviceConfig config(dir / "devconf");
    writeBytes(dir / "devconf", kUsbConfig);
    uint32_t baudrate = 0;
    ASSERT_EQ(config.getUartBaudrate(&baudrate), OK);
    EXPECT_EQ(baudrate, 115200u);

    // A changed or vanished file goes unnoticed after a good load...
    writeBytes(dir / "devconf", kSerialConfig);
    ASSERT_EQ(config.getUartBaudrate(&baudrate), OK);
    EXPECT_EQ(baudrate, 115200u);
    std::filesystem::remove(dir / "devconf");
    // Zero asks for a load only if none has succeeded yet, so this is OK although the file is
    // gone.
    EXPECT_EQ(config.loadConfig(0), OK);

    // ...until a forced load, which fails now and leaves nothing loaded.
    EXPECT_EQ(config.loadConfig(1), FILE_NOT_FOUND);
    // The failed forced load has dropped the old 115200 and not fallen back to it, so the getter
    // tries the file again.
    EXPECT_EQ(config.getUartBaudrate(&baudrate), FILE_NOT_FOUND);
    writeBytes(dir / "devconf", kSerialConfig);
    ASSERT_EQ(config.getUartBaudrate(&baudrate), OK);
    EXPECT_EQ(baudrate, 57600u);
}

TEST(deviceConfigFile, ListGettersFollowTheBufferConvention) {
    tempFolder dir;
    deviceConfig config(dir / "devconf");
    writeBytes(dir / "devconf", kUsbConfig);

    size_t count = 0;
    ASSERT_EQ(config.getSupportedCOSTypes(nullptr, &count), OK);
    EXPECT_EQ(count, 3u);
    uint32_t types[3] = {};
    // The count is the array's capacity on the way in and the number of entries on the way out.
    // With 2 offered and 3 held, the call fails and writes 3, so the caller can size a second
    // attempt.
    count = 2;
    EXPECT_EQ(config.getSupportedCOSTypes(types, &count), BUFFER_TOO_SMALL);
    EXPECT_EQ(count, 3u);
    EXPECT_EQ(types[0], 0u) << "nothing copied into a short array";
    count = 3;
    ASSERT_EQ(config.getSupportedCOSTypes(types, &count), OK);
    EXPECT_EQ(std::vector<uint32_t>(types, types + 3), (std::vector<uint32_t>{30, 31, 32}));

    int32_t pids[4] = {};
    // With more room than needed, the count comes back as the number copied: 4 goes in and 1 comes
    // out.
    count = 4;
    ASSERT_EQ(config.getSupportedCOSPIDs(pids, &count), OK);
    EXPECT_EQ(count, 1u);
    EXPECT_EQ(pids[0], 4660);

    uint32_t loaders[1] = {};
    count = 1;
    ASSERT_EQ(config.getLoaderCOSTypes(loaders, &count), OK);
    EXPECT_EQ(loaders[0], 40u);

    // A null array is a request for the size, but a null count is refused even when there is an
    // array.
    EXPECT_EQ(config.getSupportedCOSTypes(types, nullptr), ARGUMENTBAD);
    EXPECT_EQ(config.getSupportedCOSPIDs(pids, nullptr), ARGUMENTBAD);
    EXPECT_EQ(config.getLoaderCOSTypes(loaders, nullptr), ARGUMENTBAD);
    EXPECT_EQ(config.getHardwareType(nullptr), ARGUMENTBAD);
    EXPECT_EQ(config.getUartBaudrate(nullptr), ARGUMENTBAD);
    bool valid = true;
    uint64_t value = 7;
    // An absent start ID is not an error: the call returns OK and clears the flag, so callers must
    // look at the flag before using the value.
    EXPECT_EQ(config.getStartEnrollID(&valid, &value), OK);
    EXPECT_FALSE(valid);
    EXPECT_EQ(config.getMaxTotalRecordCount(nullptr, &value), ARGUMENTBAD);
}

TEST(deviceConfigFile, ReadFileLengths) {
    tempFolder dir;
    deviceConfig config(dir / "devconf");
    writeBytes(dir / "devconf", "{\"a\": 1}");
    size_t length = 0;
    EXPECT_EQ(config.readFile(nullptr, nullptr), ARGUMENTBAD);
    // readFile gives the raw text without judging it as a configuration, so a file with no known
    // setting is OK. The text has 8 characters and the length is 9, because the terminating zero
    // is counted.
    ASSERT_EQ(config.readFile(nullptr, &length), OK);
    EXPECT_EQ(length, 9u);
    char text[16];
    // The filler shows whether a refused call wrote anything into the buffer.
    std::memset(text, 'x', sizeof(text));
    // Room for the 8 characters but not for the terminator, which must be refused.
    length = 8;
    EXPECT_EQ(config.readFile(text, &length), BUFFER_TOO_SMALL);
    EXPECT_EQ(length, 9u);
    EXPECT_EQ(text[0], 'x');
    length = sizeof(text);
    ASSERT_EQ(config.readFile(text, &length), OK);
    EXPECT_STREQ(text, "{\"a\": 1}");

    deviceConfig missing(dir / "nothing");
    EXPECT_EQ(missing.readFile(nullptr, &length), FILE_NOT_FOUND);
}

TEST(deviceConfigFile, OnlyARegularFileIsRead) {
    tempFolder dir;
    std::filesystem::create_directories(dir / "folder");
    // A plain blocking open of a pipe for reading waits until a writer appears, and none does
    // here, so such an open would hang the test.
    ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);
    for (const char* name : {"folder", "pipe"}) {
        SCOPED_TRACE(name);
        deviceConfig config(dir / name);
        _devConfigHardwareType hwType = DEV_CONFIG_HW_NONE;
        EXPECT_EQ(config.getHardwareType(&hwType), FILE_NOT_FOUND);
    }
}

// Whether anything read the file since the watch began.
class readWatch {
public:
    // Non-blocking, so that read() returns at once when no event is queued.
    explicit readWatch(const std::string& path) : m_fd(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
        if (m_fd >= 0) ::inotify_add_watch(m_fd, path.c_str(), IN_ACCESS);
    }
    ~readWatch() {
        if (m_fd >= 0) ::close(m_fd);
    }
    bool ok() const { return m_fd >= 0; }
    // Takes queued events off the descriptor, so a later call mainly tells of accesses since this
    // one.
    bool read() const {
        // The kernel writes inotify_event records into this buffer, hence the alignment.
        alignas(inotify_event) char events[4096];
        return ::read(m_fd, events, sizeof events) > 0;
    }

private:
    int m_fd;
};

TEST(deviceConfigFile, OverLargeFileIsRefusedUnread) {
    tempFolder dir;
    const std::string path = dir / "devconf";
    // 50 MB: the start of a configuration, then a hole that reads as zeros.
    writeBytes(path, "{\"hw_type\": \"usb\", \"support_pids\": [1");
    ASSERT_EQ(::truncate(path.c_str(), 50 * 1024 * 1024), 0);
    readWatch watch(path);
    ASSERT_TRUE(watch.ok());
    deviceConfig config(path);
    // Taken before the first call, so that a copy of the 50 MB file kept by any of the calls below
    // would far exceed the 64 KiB allowance. The allowance also covers small allocations such as
    // the text vector.
    const size_t heapBefore = ::mallinfo2().uordblks;

    size_t length = 0;
    // The size is checked even when only the length is asked for.
    EXPECT_EQ(config.readFile(nullptr, &length), IN_DATA_INVALID);
    std::vector<char> text(64);
    length = text.size();
    EXPECT_EQ(config.readFile(text.data(), &length), IN_DATA_INVALID);
    _devConfigHardwareType hwType = DEV_CONFIG_HW_NONE;
    EXPECT_EQ(config.getHardwareType(&hwType), IN_DATA_INVALID);
    EXPECT_EQ(config.loadConfig(1), IN_DATA_INVALID);
    EXPECT_FALSE(watch.read()) << "the file was read";
    // No heap is kept for the refused file (the allocator's own figures;
    // zero where a sanitizer replaces it).
    EXPECT_LE(::mallinfo2().uordblks, heapBefore + 64 * 1024);

    // At the limit it is read, and refused for what it holds.
    ASSERT_EQ(::truncate(path.c_str(), kMaxConfigFileBytes), 0);
    EXPECT_EQ(config.readFile(nullptr, &length), OK);
    EXPECT_EQ(length, kMaxConfigFileBytes + 1);
    // The unfinished list followed by zero bytes is not valid JSON.
    EXPECT_EQ(config.getHardwareType(&hwType), IN_DATA_INVALID);
    // This also shows that the watch does report reads, which gives weight to the false result
    // above.
    EXPECT_TRUE(watch.read());

    // Mended, it loads without a restart.
    writeBytes(path, kSerialConfig);
    ASSERT_EQ(config.getHardwareType(&hwType), OK);
    EXPECT_EQ(hwType, DEV_CONFIG_HW_UART_MOC);
}

TEST(deviceConfigFile, StoreWritesWhatLoadReads) {
    tempFolder dir;
    deviceConfig config(dir / "devconf");
    // Loose input on purpose: a key in capitals, a fractional baud rate and a binding value other
    // than 0 or 1. The reloaded settings below show them accepted as the hardware type, 9600 and
    // true.
    writeBytes(dir / "devconf",
               "{\"HW_TYPE\": \"uart_mos\", \"support_pids\": [1], \"uart_baudrate\": 9600.5, "
               "\"uart_paths\": [\"/dev/ttyACM0\"], \"sn_binding\": 257, \"start_enroll_id\": 3}");
    ASSERT_EQ(config.loadConfig(0), OK);

    size_t length = 0;
    ASSERT_EQ(config.composeJson(nullptr, &length), OK);
    std::vector<char> text(length);
    // One byte short of the reported size, to test the boundary. The failed call puts the full
    // size back into `length`, and the next call uses that as its capacity.
    length = text.size() - 1;
    EXPECT_EQ(config.composeJson(text.data(), &length), BUFFER_TOO_SMALL);
    EXPECT_EQ(length, text.size());
    ASSERT_EQ(config.composeJson(text.data(), &length), OK);
    EXPECT_EQ(config.composeJson(text.data(), nullptr), ARGUMENTBAD);

    ASSERT_EQ(config.storeConfig(), OK);
    EXPECT_EQ(readBytes(dir / "devconf"), std::string(text.data()));
    struct stat st {};
    ASSERT_EQ(::stat((dir / "devconf").c_str(), &st), 0);
    // The mask keeps the set-ID and sticky bits as well as the permissions, so this demands
    // exactly 0644.
    EXPECT_EQ(st.st_mode & 07777, 0644u);
    EXPECT_EQ(folderNames(dir.path()), std::vector<std::string>{"devconf"}) << "no temporary file left";

    // A fresh object has nothing loaded, so the values checked below can only come from the stored
    // file.
    deviceConfig again(dir / "devconf");
    ASSERT_EQ(again.loadConfig(0), OK);
    _devConfigHardwareType hwType = DEV_CONFIG_HW_NONE;
    ASSERT_EQ(again.getHardwareType(&hwType), OK);
    EXPECT_EQ(hwType, DEV_CONFIG_HW_UART_MOS);
    uint32_t baudrate = 0;
    ASSERT_EQ(again.getUartBaudrate(&baudrate), OK);
    EXPECT_EQ(baudrate, 9600u);
    EXPECT_TRUE(again.getSNBinding());
    bool valid = false;
    uint64_t start = 0;
    ASSERT_EQ(again.getStartEnrollID(&valid, &start), OK);
    EXPECT_TRUE(valid);
    EXPECT_EQ(start, 3u);
}

TEST(deviceConfigFile, WriteFileRefusals) {
    tempFolder dir;
    deviceConfig config(dir / "devconf");
    EXPECT_EQ(config.writeFile(nullptr), ARGUMENTBAD);
    deviceConfig nowhere(dir / "no-such-folder/devconf");
    // A missing parent folder is reported and not created.
    EXPECT_EQ(nowhere.writeFile("{}"), FILE_NOT_FOUND);
}

TEST(deviceConfigFile, TheServiceReadsItsFixedPath) {
    // A private, empty /etc for this process alone.
    if (!mountTmpfs("/etc", 1 << 20)) GTEST_SKIP() << "no private mount namespace here";
    deviceConfig* config = deviceConfig::getInstance();
    ASSERT_EQ(config, deviceConfig::getInstance());
    _devConfigHardwareType hwType = DEV_CONFIG_HW_NONE;
    // This holds only if nothing earlier in the process has loaded the shared instance, since a
    // good load is kept.
    EXPECT_EQ(config->getHardwareType(&hwType), FILE_NOT_FOUND);

    std::filesystem::create_directories("/etc/kvz/m7081");
    writeBytes("/etc/kvz/m7081/com.kvz.m7081.devconf", kSerialConfig);
    ASSERT_EQ(config->getHardwareType(&hwType), OK);
    EXPECT_EQ(hwType, DEV_CONFIG_HW_UART_MOC);
}

}  // namespace
