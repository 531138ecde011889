// The dispatcher over user device types served by fake transports.
#include <gtest/gtest.h>

#include <pthread.h>
#include <signal.h>
#include <time.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "DeviceIo/DeviceCatalogue.h"
#include "DeviceIo/DeviceIo.h"
#include "DeviceIo/DeviceIoRet.h"

namespace {

// What one fake transport enumerates and answers.
struct FakeTransport {
    std::vector<std::string> paths;
    uint32_t enumResult = DeviceIoRet::OK;
    bool shortSize = false;  // report a size that ends before the last path
    uint32_t connectResult = DeviceIoRet::OK;
    uint32_t disconnectResult = DeviceIoRet::OK;
    std::string connectedPath;
    int disconnects = 0;
    int sends = 0;
    int resets = 0;
};

FakeTransport g_fakeA;
FakeTransport g_fakeB;
FakeTransport g_fakeC;

template <FakeTransport* T>
uint32_t fakeEnum(void*, char* paths, uint32_t* size, uint32_t* count) {
    uint32_t used = 0;
    for (const std::string& path : T->paths) {
        std::memcpy(paths + used, path.c_str(), path.size() + 1);
        used += static_cast<uint32_t>(path.size()) + 1;
    }
    paths[used++] = '\0';
    *size = T->shortSize ? used - static_cast<uint32_t>(T->paths.back().size()) - 2 : used;
    *count = static_cast<uint32_t>(T->paths.size());
    return T->enumResult;
}

template <FakeTransport* T>
uint32_t fakeConnect(const char* path, const _cosDeviceContext*, void** transport) {
    T->connectedPath = path;
    if (T->connectResult != DeviceIoRet::OK) return T->connectResult;
    *transport = T;
    return DeviceIoRet::OK;
}

template <FakeTransport* T>
uint32_t fakeDisConnect(void* transport, const _deviceContext*) {
    EXPECT_EQ(transport, T);
    ++T->disconnects;
    return T->disconnectResult;
}

template <FakeTransport* T>
uint32_t fakeSendCmd(void* transport, const _deviceContext*, const unsigned char*, uint32_t inLen, unsigned char*,
                     uint32_t* outLen) {
    EXPECT_EQ(transport, T);
    ++T->sends;
    *outLen = inLen;
    return 0x80000013;  // passed on unchanged
}

template <FakeTransport* T>
uint32_t fakeReset(void* transport, const _deviceContext*, unsigned char*, uint32_t*) {
    EXPECT_EQ(transport, T);
    ++T->resets;
    return DeviceIoRet::OK;
}

template <FakeTransport* T>
DevFuncList fakeList() {
    return {fakeEnum<T>, fakeConnect<T>, fakeDisConnect<T>, fakeSendCmd<T>, fakeReset<T>};
}

// A transport for the races below, safe from any thread: its Connect takes
// only records whose path is its own type in hex, and counts the others.
struct RacingTransport {
    const uint32_t devType;
    uint32_t connectResult = DeviceIoRet::OK;
    std::atomic<unsigned> connects{0};
    std::atomic<unsigned> strangers{0};

    void reset() {
        connectResult = DeviceIoRet::OK;
        connects = 0;
        strangers = 0;
    }
};

RacingTransport g_racingA{0x4000};
RacingTransport g_racingB{0x4001};

template <RacingTransport* T>
uint32_t racingConnect(const char* path, const _cosDeviceContext*, void** transport) {
    T->connects.fetch_add(1);
    if (std::strtoul(path, nullptr, 16) != T->devType) T->strangers.fetch_add(1);
    *transport = T;
    return T->connectResult;
}

uint32_t racingDisConnect(void*, const _deviceContext*) { return DeviceIoRet::OK; }

template <RacingTransport* T>
const DevFuncList kRacingList = {nullptr, racingConnect<T>, racingDisConnect, nullptr, nullptr};

DeviceIoEnumRecord racingRecord(uint32_t devType) {
    DeviceIoEnumRecord record{};
    record.devType = devType;
    std::snprintf(record.path, sizeof(record.path), "%x", devType);
    return record;
}

// Connects the record kConnects times on each of kReaders threads and counts
// each result; a connection made is closed at once.
struct ConnectTally {
    static constexpr int kReaders = 3;
    static constexpr int kConnects = 20000;
    std::atomic<unsigned> ok{0};
    std::atomic<unsigned> devTypeInvalid{0};
    std::atomic<unsigned> devFuncInvalid{0};
    std::atomic<unsigned> connectFail{0};
    std::atomic<unsigned> other{0};
    std::atomic<int> finished{0};

    // whileRunning gets the readers' threads once they run; it returns only
    // when nothing it started still reaches them.
    template <typename WhileRunning>
    void run(const DeviceIoEnumRecord& record, WhileRunning whileRunning) {
        std::atomic<int> started{0};
        std::vector<std::thread> readers;
        for (int r = 0; r < kReaders; ++r) {
            readers.emplace_back([&] {
                started.fetch_add(1);
                while (started.load() < kReaders) std::this_thread::yield();
                for (int i = 0; i < kConnects; ++i) {
                    DeviceIoHandle* handle = nullptr;
                    const uint32_t result = DeviceIo_Connect_Ex(&record, nullptr, &handle);
                    if (result == DeviceIoRet::OK) {
                        ok.fetch_add(1);
                        EXPECT_EQ(DeviceIo_DisConnect_Ex(handle, nullptr), DeviceIoRet::OK);
                    } else if (result == DeviceIoRet::DEVTYPE_INVALID) {
                        devTypeInvalid.fetch_add(1);
                    } else if (result == DeviceIoRet::DEV_FUNC_INVALID) {
                        devFuncInvalid.fetch_add(1);
                    } else if (result == DeviceIoRet::CONNECT_FAIL) {
                        connectFail.fetch_add(1);
                    } else {
                        other.fetch_add(1);
                    }
                }
                finished.fetch_add(1);
            });
        }
        whileRunning(readers);
        for (std::thread& reader : readers) reader.join();
    }
};

// Runs the steps in turn, over and over, on a thread of its own, from its
// first round finished until the object goes; steps counts those taken.
class Churn {
public:
    explicit Churn(std::vector<void (*)()> round)
        : m_steps(std::move(round)), m_thread([this] {
              for (size_t i = 0; !m_stop.load(); i = (i + 1) % m_steps.size()) {
                  m_steps[i]();
                  steps.fetch_add(1);
              }
          }) {
        while (steps.load() < m_steps.size()) std::this_thread::yield();
    }
    ~Churn() {
        m_stop = true;
        m_thread.join();
    }

    std::atomic<unsigned> steps{0};

private:
    const std::vector<void (*)()> m_steps;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

// Stops a connecting thread, wherever a signal finds it, until the changing
// thread has just taken a given step of its round (or 200 us have passed):
// a reader so stopped in the middle of reading a slot reads the rest of it
// as that step left it.
struct StallPoint {
    const std::atomic<unsigned>* steps;
    unsigned period;  // steps in a round
    unsigned after;   // resume once steps % period reaches this
};
std::atomic<const StallPoint*> g_stallPoint{nullptr};

void stallUntilTheStep(int) {
    const int savedErrno = errno;
    const StallPoint* point = g_stallPoint.load();
    if (point != nullptr) {
        const unsigned from = point->steps->load();
        timespec start{};
        timespec now{};
        clock_gettime(CLOCK_MONOTONIC, &start);
        for (;;) {
            const unsigned step = point->steps->load();
            if (step != from && step % point->period == point->after) break;
            clock_gettime(CLOCK_MONOTONIC, &now);
            if ((now.tv_sec - start.tv_sec) * 1000000000L + (now.tv_nsec - start.tv_nsec) > 200000L) break;
        }
    }
    errno = savedErrno;
}

constexpr uint32_t kTypeA = 0x1000;
constexpr uint32_t kTypeB = 0x1001;
constexpr uint32_t kTypeC = 0x1002;

class DeviceIoDispatch : public ::testing::Test {
protected:
    void SetUp() override {
        // The serial row lists the host's own ports; only the fakes count here.
        for (size_t slot = 0; slot < kDeviceIoSlotCount; ++slot) {
            const DeviceSlot* record = g_DevSlots[slot];
            if (record->list == &g_SerailComm_FuncList) {
                m_serialSlot = slot;
                m_serialRecord = record;
                g_DevSlots[slot] = unlistedSlot(record);
            }
        }
        g_fakeA = FakeTransport{};
        g_fakeB = FakeTransport{};
        g_fakeC = FakeTransport{};
        g_racingA.reset();
        g_racingB.reset();
        g_fakeA.paths = {"0001:0002:00", "0001:0003:01", "0001:0004:00"};
        g_fakeB.paths = {"/dev/ttyUSB0", "/dev/ttyUSB1"};
        const DevFuncList a = fakeList<&g_fakeA>();
        const DevFuncList b = fakeList<&g_fakeB>();
        ASSERT_EQ(DeviceIo_AddUserDeviceType(kTypeA, &a), DeviceIoRet::OK);
        ASSERT_EQ(DeviceIo_AddUserDeviceType(kTypeB, &b), DeviceIoRet::OK);
    }

    void TearDown() override {
        for (uint32_t type : {kTypeA, kTypeB, kTypeC, g_racingA.devType, g_racingB.devType}) {
            DeviceIo_DeleteUserDeviceType(type);
        }
        if (m_serialSlot < kDeviceIoSlotCount) g_DevSlots[m_serialSlot] = m_serialRecord;
    }

    size_t m_serialSlot = kDeviceIoSlotCount;
    const DeviceSlot* m_serialRecord = nullptr;
};

TEST_F(DeviceIoDispatch, EnumerationWithoutRecordsCountsOnly) {
    uint32_t count = 99;
    EXPECT_EQ(DeviceIo_EnumDevice_Ex(nullptr, nullptr, &count), DeviceIoRet::OK);
    EXPECT_EQ(count, 5u);
    EXPECT_EQ(DeviceIo_EnumDevice_Ex(nullptr, nullptr, nullptr), DeviceIoRet::ARGUMENTBAD);
}

TEST_F(DeviceIoDispatch, EnumerationFillsRecordsInCatalogueOrder) {
    DeviceIoEnumRecord records[8];
    std::memset(records, 0x55, sizeof(records));
    uint32_t count = 8;
    ASSERT_EQ(DeviceIo_EnumDevice_Ex(nullptr, records, &count), DeviceIoRet::OK);
    ASSERT_EQ(count, 5u);
    const struct {
        uint32_t type;
        const char* path;
    } expected[] = {{kTypeA, "0001:0002:00"}, {kTypeA, "0001:0003:01"}, {kTypeA, "0001:0004:00"},
                    {kTypeB, "/dev/ttyUSB0"}, {kTypeB, "/dev/ttyUSB1"}};
    for (size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(records[i].devType, expected[i].type);
        EXPECT_STREQ(records[i].path, expected[i].path);
        // The path field is zero-filled after the path.
        const size_t length = std::strlen(expected[i].path);
        for (size_t j = length; j < kDeviceIoPathSize; ++j) ASSERT_EQ(records[i].path[j], 0) << i << " " << j;
    }
}

TEST_F(DeviceIoDispatch, SmallCapacityGivesBufferTooSmallWithTheTotal) {
    DeviceIoEnumRecord records[4];
    uint32_t count = 4;
    EXPECT_EQ(DeviceIo_EnumDevice_Ex(nullptr, records, &count), DeviceIoRet::BUFFER_TOO_SMALL);
    EXPECT_EQ(count, 5u);
    EXPECT_EQ(records[3].devType, kTypeB);
    EXPECT_STREQ(records[3].path, "/dev/ttyUSB0");
}

TEST_F(DeviceIoDispatch, PathLengthEdge) {
    g_fakeB.paths = {std::string(511, 'p')};
    DeviceIoEnumRecord records[8];
    uint32_t count = 8;
    ASSERT_EQ(DeviceIo_EnumDevice_Ex(nullptr, records, &count), DeviceIoRet::OK);
    ASSERT_EQ(count, 4u);
    EXPECT_EQ(std::strlen(records[3].path), 511u);

    g_fakeB.paths = {std::string(512, 'p')};
    count = 8;
    EXPECT_EQ(DeviceIo_EnumDevice_Ex(nullptr, records, &count), DeviceIoRet::DEVNAME_TOO_LONG);
    // Without records the length does not matter.
    EXPECT_EQ(DeviceIo_EnumDevice_Ex(nullptr, nullptr, &count), DeviceIoRet::OK);
    EXPECT_EQ(count, 4u);
}

TEST_F(DeviceIoDispatch, PathPastTheReportedSizeIsAParseFailure) {
    g_fakeB.shortSize = true;
    DeviceIoEnumRecord records[8];
    uint32_t count = 8;
    EXPECT_EQ(DeviceIo_EnumDevice_Ex(nullptr, records, &count), DeviceIoRet::DEVNAME_PARSE_FAIL);
    count = 0;
    EXPECT_EQ(DeviceIo_EnumDevice_Ex(nullptr, nullptr, &count), DeviceIoRet::DEVNAME_PARSE_FAIL);
}

TEST_F(DeviceIoDispatch, FailingTransportIsSkipped) {
    g_fakeA.enumResult = DeviceIoRet::COMMUNICATE_FAIL;
    DeviceIoEnumRecord records[8];
    uint32_t count = 8;
    EXPECT_EQ(DeviceIo_EnumDevice_Ex(nullptr, records, &count), DeviceIoRet::OK);
    EXPECT_EQ(count, 2u);
    EXPECT_EQ(records[0].devType, kTypeB);
}

TEST_F(DeviceIoDispatch, ConnectSendResetAndDisConnect) {
    DeviceIoEnumRecord record{};
    record.devType = kTypeB;
    std::strcpy(record.path, "/dev/ttyUSB1");
    DeviceIoHandle* handle = nullptr;
    ASSERT_EQ(DeviceIo_Connect_Ex(&record, nullptr, &handle), DeviceIoRet::OK);
    ASSERT_NE(handle, nullptr);
    EXPECT_EQ(handle->devType, kTypeB);
    EXPECT_EQ(g_fakeB.connectedPath, "/dev/ttyUSB1");

    unsigned char in[3] = {1, 2, 3};
    unsigned char out[8];
    uint32_t outLen = sizeof(out);
    EXPECT_EQ(DeviceIo_SendCmd_Ex(handle, nullptr, in, 3, out, &outLen), 0x80000013u);
    EXPECT_EQ(outLen, 3u);
    EXPECT_EQ(DeviceIo_Reset_Ex(handle, nullptr, out, &outLen), DeviceIoRet::OK);
    EXPECT_EQ(g_fakeB.sends, 1);
    EXPECT_EQ(g_fakeB.resets, 1);

    // A failing disconnect leaves the handle valid for another try.
    g_fakeB.disconnectResult = DeviceIoRet::COMMUNICATE_FAIL;
    EXPECT_EQ(DeviceIo_DisConnect_Ex(handle, nullptr), DeviceIoRet::COMMUNICATE_FAIL);
    EXPECT_EQ(DeviceIo_SendCmd_Ex(handle, nullptr, in, 3, out, &outLen), 0x80000013u);
    g_fakeB.disconnectResult = DeviceIoRet::OK;
    EXPECT_EQ(DeviceIo_DisConnect_Ex(handle, nullptr), DeviceIoRet::OK);
    EXPECT_EQ(g_fakeB.disconnects, 2);

    EXPECT_EQ(DeviceIo_SendCmd_Ex(nullptr, nullptr, in, 3, out, &outLen), DeviceIoRet::ARGUMENTBAD);
    EXPECT_EQ(DeviceIo_Reset_Ex(nullptr, nullptr, out, &outLen), DeviceIoRet::ARGUMENTBAD);
    EXPECT_EQ(DeviceIo_DisConnect_Ex(nullptr, nullptr), DeviceIoRet::ARGUMENTBAD);
}

TEST_F(DeviceIoDispatch, ConnectFailuresLeaveTheHandleNull) {
    DeviceIoHandle* sentinel = reinterpret_cast<DeviceIoHandle*>(0x1);
    const struct {
        uint32_t type;
        uint32_t result;
    } cases[] = {
        {0xdead, DeviceIoRet::DEVTYPE_INVALID},   // no row
        {0, DeviceIoRet::DEV_FUNC_INVALID},       // the first free slot, without list
        {kTypeC, DeviceIoRet::DEV_FUNC_INVALID},  // a row whose list has no Connect
        {kTypeA, DeviceIoRet::CONNECT_FAIL},      // the transport's own code
    };
    const DevFuncList empty{};
    ASSERT_EQ(DeviceIo_AddUserDeviceType(kTypeC, &empty), DeviceIoRet::OK);
    g_fakeA.connectResult = DeviceIoRet::CONNECT_FAIL;
    for (const auto& c : cases) {
        DeviceIoEnumRecord record{};
        record.devType = c.type;
        std::strcpy(record.path, "0001:0002:00");
        DeviceIoHandle* handle = sentinel;
        EXPECT_EQ(DeviceIo_Connect_Ex(&record, nullptr, &handle), c.result) << c.type;
        EXPECT_EQ(handle, nullptr) << c.type;
    }
    DeviceIoHandle* handle = sentinel;
    EXPECT_EQ(DeviceIo_Connect_Ex(nullptr, nullptr, &handle), DeviceIoRet::ARGUMENTBAD);
    EXPECT_EQ(handle, nullptr);
    DeviceIoEnumRecord record{};
    record.devType = kTypeB;
    EXPECT_EQ(DeviceIo_Connect_Ex(&record, nullptr, nullptr), DeviceIoRet::ARGUMENTBAD);

    // A path that fills the whole field without a NUL is never handed on.
    std::memset(record.path, 'x', sizeof(record.path));
    handle = sentinel;
    EXPECT_EQ(DeviceIo_Connect_Ex(&record, nullptr, &handle), DeviceIoRet::DEVNAME_TOO_LONG);
    EXPECT_EQ(handle, nullptr);
    EXPECT_TRUE(g_fakeB.connectedPath.empty());
}

TEST_F(DeviceIoDispatch, UserTypesGetAddReplaceAndDelete) {
    DevFuncList got{};
    ASSERT_EQ(DeviceIo_GetUserDevFuncList(kTypeA, &got), DeviceIoRet::OK);
    EXPECT_EQ(got.EnumDevice, fakeList<&g_fakeA>().EnumDevice);
    EXPECT_EQ(DeviceIo_GetUserDevFuncList(kTypeA, nullptr), DeviceIoRet::OK);

    // Adding a present type replaces its list in the same slot.
    const DevFuncList c = fakeList<&g_fakeC>();
    ASSERT_EQ(DeviceIo_AddUserDeviceType(kTypeA, &c), DeviceIoRet::OK);
    ASSERT_EQ(DeviceIo_GetUserDevFuncList(kTypeA, &got), DeviceIoRet::OK);
    EXPECT_EQ(got.EnumDevice, c.EnumDevice);
    g_fakeC.paths = {"c0"};
    DeviceIoEnumRecord records[8];
    uint32_t count = 8;
    ASSERT_EQ(DeviceIo_EnumDevice_Ex(nullptr, records, &count), DeviceIoRet::OK);
    ASSERT_EQ(count, 3u);
    EXPECT_EQ(records[0].devType, kTypeA);
    EXPECT_STREQ(records[0].path, "c0");

    EXPECT_EQ(DeviceIo_DeleteUserDeviceType(kTypeA), DeviceIoRet::OK);
    EXPECT_EQ(DeviceIo_GetUserDevFuncList(kTypeA, &got), DeviceIoRet::DEVTYPE_INVALID);
    EXPECT_EQ(DeviceIo_DeleteUserDeviceType(kTypeA), DeviceIoRet::DEVTYPE_INVALID);

    EXPECT_EQ(DeviceIo_GetUserDevFuncList(0, &got), DeviceIoRet::ARGUMENTBAD);
    EXPECT_EQ(DeviceIo_AddUserDeviceType(0, &c), DeviceIoRet::ARGUMENTBAD);
    EXPECT_EQ(DeviceIo_AddUserDeviceType(kTypeC, nullptr), DeviceIoRet::ARGUMENTBAD);
    EXPECT_EQ(DeviceIo_DeleteUserDeviceType(0), DeviceIoRet::ARGUMENTBAD);
    // Built-in rows below slot 32 are out of reach.
    EXPECT_EQ(DeviceIo_GetUserDevFuncList(13, &got), DeviceIoRet::DEVTYPE_INVALID);
    // A built-in row in slots 32..127 is visible, with its entries as they are.
    got = c;
    EXPECT_EQ(DeviceIo_GetUserDevFuncList(117, &got), DeviceIoRet::OK);
    EXPECT_EQ(got.Connect, g_USBWBF_Common160_FuncList.Connect);
    EXPECT_EQ(got.EnumDevice, g_USBWBF_Common160_FuncList.EnumDevice);
}

TEST_F(DeviceIoDispatch, AddFailsWhenEveryUserSlotIsTaken) {
    const DevFuncList c = fakeList<&g_fakeC>();
    std::vector<uint32_t> added;
    uint32_t result = DeviceIoRet::OK;
    for (uint32_t type = 0x2000; type < 0x2000 + kDeviceIoSlotCount; ++type) {
        result = DeviceIo_AddUserDeviceType(type, &c);
        if (result != DeviceIoRet::OK) break;
        added.push_back(type);
    }
    EXPECT_EQ(result, DeviceIoRet::DEVTYPE_INVALID);
    // Slots 0..106 hold the built-in rows, two more hold the fixture's types.
    EXPECT_EQ(added.size(), kDeviceIoSlotCount - kDeviceIoBuiltinRowCount - 2);
    for (uint32_t type : added) EXPECT_EQ(DeviceIo_DeleteUserDeviceType(type), DeviceIoRet::OK);
    EXPECT_EQ(DeviceIo_AddUserDeviceType(kTypeC, &c), DeviceIoRet::OK);
}

// One thread adds, replaces and deletes user types while another enumerates:
// every list an enumeration reaches stays callable.
TEST_F(DeviceIoDispatch, AddAndDeleteBesideEnumeration) {
    // Only the user rows take part: each built-in enumerator scans the host's
    // buses, which would leave the race a few crossings a second.
    std::vector<std::pair<size_t, const DeviceSlot*>> detached;
    for (size_t slot = 0; slot < kDeviceIoSlotCount; ++slot) {
        const DeviceSlot* record = g_DevSlots[slot];
        if (record->list == nullptr || record->devType == kTypeA || record->devType == kTypeB) continue;
        detached.emplace_back(slot, record);
        g_DevSlots[slot] = unlistedSlot(record);
    }
    g_fakeC.paths = {"c0"};

    constexpr uint32_t kRacingTypes[] = {0x3000, 0x3001, 0x3002, 0x3003};
    std::atomic<bool> stop{false};
    std::atomic<unsigned> changes{0};
    std::thread changer([&] {
        const DevFuncList lists[] = {fakeList<&g_fakeC>(), fakeList<&g_fakeB>()};
        for (unsigned round = 0; !stop.load(); ++round) {
            for (uint32_t type : kRacingTypes) DeviceIo_AddUserDeviceType(type, &lists[round % 2]);
            for (uint32_t type : kRacingTypes) DeviceIo_AddUserDeviceType(type, &lists[(round + 1) % 2]);
            for (uint32_t type : kRacingTypes) DeviceIo_DeleteUserDeviceType(type);
            changes.fetch_add(1);
        }
    });

    // About a second of racing: many thousand crossings of the changing slots.
    unsigned enumerations = 0;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    while (std::chrono::steady_clock::now() < end) {
        DeviceIoEnumRecord records[32];
        uint32_t count = 32;
        ASSERT_EQ(DeviceIo_EnumDevice_Ex(nullptr, records, &count), DeviceIoRet::OK);
        // The fixture's five paths always; each racing row adds one or two.
        EXPECT_GE(count, 5u);
        EXPECT_LE(count, 5u + 2 * std::size(kRacingTypes));
        ++enumerations;
    }
    stop = true;
    changer.join();

    for (uint32_t type : kRacingTypes) DeviceIo_DeleteUserDeviceType(type);
    for (const auto& [slot, record] : detached) g_DevSlots[slot] = record;
    EXPECT_GT(enumerations, 0u);
    EXPECT_GT(changes.load(), 0u);
}

// A connection made through a user type keeps its transport when the type is
// deleted or its slot is given another list: commands still reach it, and
// the disconnect releases it.
TEST_F(DeviceIoDispatch, ConnectionOutlivesTheChangeOfItsType) {
    constexpr uint32_t kTypeD = 0x1003;
    const struct {
        const char* name;
        void (*change)();
    } cases[] = {
        {"deleted", [] { DeviceIo_DeleteUserDeviceType(kTypeC); }},
        {"replaced",
         [] {
             const DevFuncList a = fakeList<&g_fakeA>();
             DeviceIo_AddUserDeviceType(kTypeC, &a);
         }},
        {"slot reused",
         [] {
             DeviceIo_DeleteUserDeviceType(kTypeC);
             const DevFuncList a = fakeList<&g_fakeA>();
             DeviceIo_AddUserDeviceType(kTypeD, &a);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        g_fakeC = FakeTransport{};
        g_fakeA.sends = g_fakeA.resets = g_fakeA.disconnects = 0;
        const DevFuncList list = fakeList<&g_fakeC>();
        ASSERT_EQ(DeviceIo_AddUserDeviceType(kTypeC, &list), DeviceIoRet::OK);
        DeviceIoEnumRecord record{};
        record.devType = kTypeC;
        std::strcpy(record.path, "c0");
        DeviceIoHandle* handle = nullptr;
        ASSERT_EQ(DeviceIo_Connect_Ex(&record, nullptr, &handle), DeviceIoRet::OK);

        c.change();

        unsigned char in[2] = {1, 2};
        unsigned char out[8];
        uint32_t outLen = sizeof(out);
        EXPECT_EQ(DeviceIo_SendCmd_Ex(handle, nullptr, in, 2, out, &outLen), 0x80000013u);
        EXPECT_EQ(DeviceIo_Reset_Ex(handle, nullptr, out, &outLen), DeviceIoRet::OK);
        EXPECT_EQ(DeviceIo_DisConnect_Ex(handle, nullptr), DeviceIoRet::OK);
        EXPECT_EQ(g_fakeC.sends, 1);
        EXPECT_EQ(g_fakeC.resets, 1);
        EXPECT_EQ(g_fakeC.disconnects, 1);
        // The list that took the slot's place was never called.
        EXPECT_EQ(g_fakeA.sends + g_fakeA.resets + g_fakeA.disconnects, 0);

        DeviceIo_DeleteUserDeviceType(kTypeC);
        DeviceIo_DeleteUserDeviceType(kTypeD);
    }
}

// Adds and deletes of the same entries, again and again, take the copy an
// earlier Add made instead of a new one each time.
TEST_F(DeviceIoDispatch, RepeatedAddOfTheSameEntriesTakesTheKeptCopy) {
    const auto connectedList = [](uint32_t type) -> const DevFuncList* {
        DeviceIoEnumRecord record{};
        record.devType = type;
        std::strcpy(record.path, "c0");
        DeviceIoHandle* handle = nullptr;
        if (DeviceIo_Connect_Ex(&record, nullptr, &handle) != DeviceIoRet::OK) return nullptr;
        const DevFuncList* list = handle->funcs;
        EXPECT_EQ(DeviceIo_DisConnect_Ex(handle, nullptr), DeviceIoRet::OK);
        return list;
    };
    const DevFuncList c = fakeList<&g_fakeC>();
    ASSERT_EQ(DeviceIo_AddUserDeviceType(kTypeC, &c), DeviceIoRet::OK);
    const DevFuncList* first = connectedList(kTypeC);
    ASSERT_NE(first, nullptr);
    EXPECT_NE(first, &c);
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(DeviceIo_DeleteUserDeviceType(kTypeC), DeviceIoRet::OK);
        ASSERT_EQ(DeviceIo_AddUserDeviceType(kTypeC, &c), DeviceIoRet::OK);
        EXPECT_EQ(connectedList(kTypeC), first);
    }
    // Other entries get a copy of their own; going back takes the first again.
    DevFuncList other = c;
    other.Reset = nullptr;
    ASSERT_EQ(DeviceIo_AddUserDeviceType(kTypeC, &other), DeviceIoRet::OK);
    const DevFuncList* second = connectedList(kTypeC);
    EXPECT_NE(second, first);
    EXPECT_EQ(second->Reset, nullptr);
    ASSERT_EQ(DeviceIo_AddUserDeviceType(kTypeC, &c), DeviceIoRet::OK);
    EXPECT_EQ(connectedList(kTypeC), first);
}

// A record of device type 0 matches the first free slot, which has no list,
// at every moment of an Add or a Delete that fills and frees that slot.
TEST_F(DeviceIoDispatch, TypeZeroRecordNeverConnectsWhileAUserTypeComesAndGoes) {
    Churn churn({[] { DeviceIo_AddUserDeviceType(g_racingA.devType, &kRacingList<&g_racingA>); },
                 [] { DeviceIo_DeleteUserDeviceType(g_racingA.devType); }});
    ConnectTally tally;
    tally.run(racingRecord(0), [](std::vector<std::thread>&) {});
    EXPECT_EQ(tally.ok.load(), 0u);
    EXPECT_EQ(g_racingA.connects.load(), 0u);
    EXPECT_EQ(tally.devFuncInvalid.load(), 1u * ConnectTally::kReaders * ConnectTally::kConnects);
}

// One slot goes A, free, B, free, A ... while records of type A connect;
// signals stop the connecting threads wherever they are until B has just
// taken the slot. A connect finds A with A's list or finds no A, and B's
// list never sees an A record.
TEST_F(DeviceIoDispatch, SlotTypeAndListAreReadAsOnePair) {
    // The connects end in the transports: most of a reader's time goes to
    // reading the catalogue, where the signals should find it.
    g_racingA.connectResult = g_racingB.connectResult = DeviceIoRet::CONNECT_FAIL;
    Churn churn({[] {
                     DeviceIo_AddUserDeviceType(g_racingA.devType, &kRacingList<&g_racingA>);
                     // A holds the slot most of the time, so most reads start on A.
                     const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(10);
                     while (std::chrono::steady_clock::now() < until) {
                     }
                 },
                 [] { DeviceIo_DeleteUserDeviceType(g_racingA.devType); },
                 [] { DeviceIo_AddUserDeviceType(g_racingB.devType, &kRacingList<&g_racingB>); },
                 [] { DeviceIo_DeleteUserDeviceType(g_racingB.devType); }});

    struct sigaction stall {};
    struct sigaction before {};
    stall.sa_handler = stallUntilTheStep;
    stall.sa_flags = SA_RESTART;
    sigemptyset(&stall.sa_mask);
    ASSERT_EQ(sigaction(SIGUSR1, &stall, &before), 0);
    const StallPoint bTookTheSlot{&churn.steps, 4, 3};
    g_stallPoint = &bTookTheSlot;

    ConnectTally tally;
    tally.run(racingRecord(g_racingA.devType), [&tally](std::vector<std::thread>& readers) {
        // Signals stop once every reader is done, before any is joined.
        while (tally.finished.load() < ConnectTally::kReaders) {
            for (std::thread& reader : readers) pthread_kill(reader.native_handle(), SIGUSR1);
            std::this_thread::sleep_for(std::chrono::microseconds(20));
        }
    });
    g_stallPoint = nullptr;
    sigaction(SIGUSR1, &before, nullptr);

    EXPECT_EQ(g_racingB.strangers.load(), 0u) << "B's list was handed an A record";
    EXPECT_EQ(g_racingA.strangers.load(), 0u);
    // Every connect went through A's list or found no A.
    EXPECT_EQ(tally.connectFail.load(), g_racingA.connects.load());
    EXPECT_EQ(tally.connectFail.load() + tally.devTypeInvalid.load(),
              1u * ConnectTally::kReaders * ConnectTally::kConnects);
    EXPECT_GT(g_racingA.connects.load(), 0u);
}

TEST(DeviceIoConvert, CommUtilRetToTransportCodes) {
    const struct {
        uint32_t from;
        uint32_t to;
    } rows[] = {
        {0, DeviceIoRet::OK},
        {0x80000001, DeviceIoRet::UNKOWN},
        {0x80000002, DeviceIoRet::ARGUMENTBAD},
        {0x80000003, DeviceIoRet::MUTEX_ERROR},
        {0x80000004, DeviceIoRet::MUTEX_ERROR},
        {0x80000008, DeviceIoRet::MUTEX_ERROR},
        {0x80000009, DeviceIoRet::CALL_NOT_SUPPORTED},
        {0x8000000A, DeviceIoRet::UNKOWN},
        {0x8000000B, DeviceIoRet::UNKOWN},
        {0x8000000C, DeviceIoRet::CRYPTO_FAIL},
        {0x8000000E, DeviceIoRet::CRYPTO_FAIL},
        {0x8000000F, DeviceIoRet::UNKOWN},
        {0x80000012, DeviceIoRet::UNKOWN},
        {0x12345678, DeviceIoRet::UNKOWN},
    };
    for (const auto& row : rows) EXPECT_EQ(DEVComm_CommUtilRetConvert(row.from), row.to) << std::hex << row.from;
}

}  // namespace
