// The dispatcher over user device types served by fake transports.
#include <gtest/gtest.h>

#include <pthread.h>
#include <signal.h>
#include <time.h>

#include <sched.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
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
#include "support/JoinOnExit.h"

namespace {

// What one fake transport enumerates and answers.
struct FakeTransport {
    std::vector<std::string> paths;
    uint32_t enumResult = DeviceIoRet::OK;
    bool shortSize = false;  // report a size that ends before the last path
    uint32_t connectResult = DeviceIoRet::OK;
    uint32_t disconnectResult = DeviceIoRet::OK;
    std::string connectedPath;
    // Runs inside Connect, before it returns, as another thread may.
    void (*duringConnect)() = nullptr;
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
    if (T->duringConnect != nullptr) T->duringConnect();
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

uint32_t racingEnum(void*, char*, uint32_t* size, uint32_t* count) {
    *size = 0;
    *count = 0;
    return DeviceIoRet::OK;
}
uint32_t racingDisConnect(void*, const _deviceContext*) { return DeviceIoRet::OK; }
uint32_t racingSendCmd(void*, const _deviceContext*, const unsigned char*, uint32_t, unsigned char*, uint32_t*) {
    return DeviceIoRet::OK;
}
uint32_t racingReset(void*, const _deviceContext*, unsigned char*, uint32_t*) { return DeviceIoRet::OK; }

// Every entry is set, so a connection whose list lacks one met a list not
// yet written whole.
template <RacingTransport* T>
const DevFuncList kRacingList = {racingEnum, racingConnect<T>, racingDisConnect, racingSendCmd, racingReset};

bool sameEntries(const DevFuncList& a, const DevFuncList& b) {
    return a.EnumDevice == b.EnumDevice && a.Connect == b.Connect && a.DisConnect == b.DisConnect &&
           a.SendCmd == b.SendCmd && a.Reset == b.Reset;
}

bool everyEntrySet(const DevFuncList& list) {
    return list.EnumDevice != nullptr && list.Connect != nullptr && list.DisConnect != nullptr &&
           list.SendCmd != nullptr && list.Reset != nullptr;
}

// An entry set that no Add was given before, with every entry set: an Add of
// it copies it and publishes a record of its own. Only the enumerator
// differs from A's list, a stand-in address that nothing calls (nothing
// enumerates while the racing rows run).
DevFuncList freshRacingSet() {
    static std::atomic<uintptr_t> sets{0};
    DevFuncList list = kRacingList<&g_racingA>;
    list.EnumDevice = reinterpret_cast<DeviceIo_EnumDeviceFn>((uintptr_t{0xf5e7} << 32) | ((sets.fetch_add(1) + 1) << 4));
    return list;
}

DeviceIoEnumRecord racingRecord(uint32_t devType) {
    DeviceIoEnumRecord record{};
    record.devType = devType;
    std::snprintf(record.path, sizeof(record.path), "%x", devType);
    return record;
}

// Connects the record over and over on each of kReaders threads and counts
// each result; a connection made is closed at once.
struct ConnectTally {
    static constexpr int kReaders = 3;
    std::atomic<unsigned> ok{0};
    std::atomic<unsigned> devTypeInvalid{0};
    std::atomic<unsigned> devFuncInvalid{0};
    std::atomic<unsigned> connectFail{0};
    std::atomic<unsigned> other{0};
    // Connections whose list lacked an entry.
    std::atomic<unsigned> incomplete{0};
    // Connects finished, on every reader.
    std::atomic<unsigned> done{0};

    unsigned total() const {
        return ok.load() + devTypeInvalid.load() + devFuncInvalid.load() + connectFail.load() + other.load();
    }

    // whileRunning gets the readers' threads once they run; the readers stop
    // when it returns, which it does only when nothing it started still
    // reaches them. With onlyWhile given, the readers connect only while it
    // is set and leave the cores to the changer otherwise.
    template <typename WhileRunning>
    void run(const DeviceIoEnumRecord& record, WhileRunning whileRunning,
             const std::atomic<bool>* onlyWhile = nullptr) {
        std::atomic<int> started{0};
        std::atomic<bool> stop{false};
        std::vector<std::thread> readers;
        for (int r = 0; r < kReaders; ++r) {
            readers.emplace_back([&] {
                started.fetch_add(1);
                while (started.load() < kReaders) std::this_thread::yield();
                while (!stop.load()) {
                    if (onlyWhile != nullptr && !onlyWhile->load()) {
                        std::this_thread::yield();
                        continue;
                    }
                    DeviceIoHandle* handle = nullptr;
                    const uint32_t result = DeviceIo_Connect_Ex(&record, nullptr, &handle);
                    if (result == DeviceIoRet::OK) {
                        ok.fetch_add(1);
                        if (!everyEntrySet(*handle->funcs)) incomplete.fetch_add(1);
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
                    done.fetch_add(1);
                }
            });
        }
        whileRunning(readers);
        stop = true;
        for (std::thread& reader : readers) reader.join();
    }
};

// Loads every user slot as the dispatch does, over and over on a thread of
// its own, and reads each record at once, while the object lives: a free
// slot never shows a list, and a racing type never shows one without every
// entry. broken counts the records that did.
class SlotWatcher {
public:
    SlotWatcher()
        : m_thread([this] {
              while (!m_stop.load()) {
                  for (size_t slot = kDeviceIoFirstUserSlot; slot < kDeviceIoSlotCount; ++slot) {
                      const DeviceSlot* record = g_DevSlots[slot].load();
                      const bool racing = record->devType == g_racingA.devType || record->devType == g_racingB.devType;
                      if ((record->devType == 0 && record->list != nullptr) ||
                          (racing && (record->list == nullptr || !everyEntrySet(*record->list)))) {
                          broken.fetch_add(1);
                      }
                  }
              }
          }) {}
    ~SlotWatcher() { stop(); }
    void stop() {
        m_stop = true;
        if (m_thread.joinable()) m_thread.join();
    }

    std::atomic<unsigned> broken{0};

private:
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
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

    pthread_t thread() { return m_thread.native_handle(); }

    std::atomic<unsigned> steps{0};

private:
    const std::vector<void (*)()> m_steps;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

long elapsedNs(const timespec& start) {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (now.tv_sec - start.tv_sec) * 1000000000L + (now.tv_nsec - start.tv_nsec);
}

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

// Set while the changing thread is held (below): a reader then goes on at
// once, since no step comes.
std::atomic<bool> g_changerHeld{false};

void stallUntilTheStep(int) {
    const int savedErrno = errno;
    const StallPoint* point = g_stallPoint.load();
    if (point != nullptr) {
        const unsigned from = point->steps->load();
        timespec start{};
        clock_gettime(CLOCK_MONOTONIC, &start);
        for (;;) {
            if (g_changerHeld.load()) break;
            const unsigned step = point->steps->load();
            if (step != from && step % point->period == point->after) break;
            if (elapsedNs(start) > 200000L) break;
        }
    }
    errno = savedErrno;
}

// Holds the changing thread, wherever a signal finds it (in the middle of an
// Add or a Delete too), until the readers have finished two connects each
// since (or 20 ms have passed): whatever a change shows between its first
// and last store is then read whole. overlaps counts the holds the readers
// got through.
struct ChangerHold {
    const ConnectTally* tally;
    std::atomic<unsigned> overlaps{0};
};
std::atomic<ChangerHold*> g_changerHold{nullptr};

void holdTheChanger(int) {
    const int savedErrno = errno;
    ChangerHold* hold = g_changerHold.load();
    if (hold != nullptr) {
        g_changerHeld = true;
        const unsigned from = hold->tally->done.load();
        timespec start{};
        clock_gettime(CLOCK_MONOTONIC, &start);
        for (;;) {
            if (hold->tally->done.load() - from >= 2u * ConnectTally::kReaders) {
                hold->overlaps.fetch_add(1);
                break;
            }
            if (elapsedNs(start) > 20000000L) break;
        }
        g_changerHeld = false;
    }
    errno = savedErrno;
}

// Installs a signal's handler for the object's life.
class SignalHandler {
public:
    SignalHandler(int signal, void (*handler)(int)) : m_signal(signal) {
        struct sigaction action {};
        action.sa_handler = handler;
        action.sa_flags = SA_RESTART;
        sigemptyset(&action.sa_mask);
        m_installed = sigaction(signal, &action, &m_before) == 0;
    }
    ~SignalHandler() {
        if (m_installed) sigaction(m_signal, &m_before, nullptr);
    }
    bool installed() const { return m_installed; }

private:
    const int m_signal;
    struct sigaction m_before {};
    bool m_installed = false;
};

// A race of the readers against the changing thread judges the library once
// this many holds of the changer have overlapped their connects: with a
// change caught in the middle once in some hundred holds, that is many
// catches a run. It goes on to three times as many while its time allows, or
// until a reader meets a change half made, since a crowd lowers the odds of
// a catch per hold. The time limit only ends a run on a machine too crowded
// (or too small) to get there; a run that did not reach the first count has
// not judged the library and skips, saying so. Under ThreadSanitizer, ten
// times slower, a tenth of them and no more: there its own reports judge a
// record read before it was written whole, however the times fall.
#ifdef __SANITIZE_THREAD__
constexpr unsigned kOverlapsPerRace = 400;
constexpr unsigned kOverlapsWanted = kOverlapsPerRace;
#else
constexpr unsigned kOverlapsPerRace = 4000;
constexpr unsigned kOverlapsWanted = 3 * kOverlapsPerRace;
#endif
constexpr auto kRaceTimeLimit = std::chrono::seconds(20);

// After the checks of what the readers met (a wrong read fails the row
// however few holds overlapped): a race that met too few overlaps to judge
// skips with the reason rather than passes.
#define SKIP_UNLESS_OVERLAPPED(met, needed, what)                                                        \
    do {                                                                                                 \
        const unsigned metOverlaps = (met);                                                              \
        RecordProperty("overlaps", static_cast<int>(metOverlaps));                                       \
        if (metOverlaps < (needed)) {                                                                    \
            GTEST_SKIP() << "could not judge: only " << metOverlaps << " of the " << (needed) << " "      \
                         << what << " before the race's limit (" << kRaceTimeLimit.count()              \
                         << " s): a crowded machine";                                                    \
        }                                                                                                \
    } while (0)
#define SKIP_UNLESS_ENOUGH_OVERLAPS(hold)                                    \
    SKIP_UNLESS_OVERLAPPED((hold).overlaps.load(), kOverlapsPerRace,         \
                           "holds of the changer needed overlapped the connects")

// On one core a reader never runs beside a change: it meets one half made
// only where a signal stops the changer inside it, which in a change of a
// few instructions is too seldom to judge whatever the count of holds.
#define SKIP_ON_ONE_CORE()                                                                              \
    do {                                                                                                 \
        cpu_set_t cores;                                                                                 \
        if (sched_getaffinity(0, sizeof(cores), &cores) == 0 && CPU_COUNT(&cores) < 2) {                 \
            GTEST_SKIP() << "could not judge: one core, where the readers never run beside the changer"; \
        }                                                                                                \
    } while (0)

// Sends the changer (and, with readers given, each reader) a signal every
// 20 us until enough holds overlapped the readers' connects, caught says a
// reader met a change half made, or the changer took maxSteps steps.
template <typename Caught>
void signalUntilEnoughOverlaps(Churn& churn, ChangerHold& hold, std::vector<std::thread>* readers, Caught caught,
                               unsigned maxSteps = UINT_MAX) {
    const auto limit = std::chrono::steady_clock::now() + kRaceTimeLimit;
    while (hold.overlaps.load() < kOverlapsWanted && std::chrono::steady_clock::now() < limit &&
           churn.steps.load() < maxSteps && !caught()) {
        if (readers != nullptr) {
            for (std::thread& reader : *readers) pthread_kill(reader.native_handle(), SIGUSR1);
        }
        pthread_kill(churn.thread(), SIGUSR2);
        std::this_thread::sleep_for(std::chrono::microseconds(20));
    }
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
    const m7081test::JoinOnExit joined(changer, [&] { stop = true; });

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

// A connection made through a user type keeps the list it connected with
// when the type is deleted or its slot is given another list, after the
// connect or while the transport's Connect runs: commands still reach its
// transport, and the disconnect releases it.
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
    for (const bool duringConnect : {false, true}) for (const auto& c : cases) {
        SCOPED_TRACE(duringConnect ? "during the transport's Connect" : "after the connect");
        SCOPED_TRACE(c.name);
        g_fakeC = FakeTransport{};
        if (duringConnect) g_fakeC.duringConnect = c.change;
        g_fakeA.sends = g_fakeA.resets = g_fakeA.disconnects = 0;
        const DevFuncList list = fakeList<&g_fakeC>();
        ASSERT_EQ(DeviceIo_AddUserDeviceType(kTypeC, &list), DeviceIoRet::OK);
        DeviceIoEnumRecord record{};
        record.devType = kTypeC;
        std::strcpy(record.path, "c0");
        DeviceIoHandle* handle = nullptr;
        ASSERT_EQ(DeviceIo_Connect_Ex(&record, nullptr, &handle), DeviceIoRet::OK);
        if (!duringConnect) c.change();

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

// A transport whose enumerator changes the catalogue while it lists, as
// another thread may: it runs g_duringEnum, then lists one path.
void (*g_duringEnum)() = nullptr;

uint32_t changingEnum(void*, char* paths, uint32_t* size, uint32_t* count) {
    if (g_duringEnum != nullptr) g_duringEnum();
    std::memcpy(paths, "d0", 3);
    *size = 3;
    *count = 1;
    return DeviceIoRet::OK;
}

// An enumeration labels each path with the type of the record whose
// transport listed it, also when the slot has changed by the time the
// transport returns.
TEST_F(DeviceIoDispatch, EnumerationLabelsPathsWithTheTypeThatListedThem) {
    constexpr uint32_t kTypeD = 0x1003;
    const struct {
        const char* name;
        void (*change)();
    } cases[] = {
        {"deleted", [] { DeviceIo_DeleteUserDeviceType(kTypeC); }},
        {"slot taken by another type",
         [] {
             DeviceIo_DeleteUserDeviceType(kTypeC);
             const DevFuncList a = fakeList<&g_fakeA>();
             DeviceIo_AddUserDeviceType(kTypeD, &a);
         }},
        {"given another list",
         [] {
             const DevFuncList a = fakeList<&g_fakeA>();
             DeviceIo_AddUserDeviceType(kTypeC, &a);
         }},
        {"unchanged", [] {}},
    };
    // Only the user rows enumerate: the built-in ones would scan the host's
    // buses each time.
    std::vector<std::pair<size_t, const DeviceSlot*>> detached;
    for (size_t slot = 0; slot < kDeviceIoSlotCount; ++slot) {
        const DeviceSlot* record = g_DevSlots[slot];
        if (record->list == nullptr || record->devType == kTypeA || record->devType == kTypeB) continue;
        detached.emplace_back(slot, record);
        g_DevSlots[slot] = unlistedSlot(record);
    }
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const DevFuncList changing{changingEnum, nullptr, nullptr, nullptr, nullptr};
        // No ASSERT until the rows are back: a failed row goes on to the next.
        EXPECT_EQ(DeviceIo_AddUserDeviceType(kTypeC, &changing), DeviceIoRet::OK);
        g_duringEnum = c.change;
        DeviceIoEnumRecord records[16];
        uint32_t count = 16;
        const uint32_t result = DeviceIo_EnumDevice_Ex(nullptr, records, &count);
        g_duringEnum = nullptr;
        DeviceIo_DeleteUserDeviceType(kTypeC);
        DeviceIo_DeleteUserDeviceType(kTypeD);
        EXPECT_EQ(result, DeviceIoRet::OK);
        if (result != DeviceIoRet::OK) continue;
        // The fixture's five paths and the changing transport's one.
        EXPECT_EQ(count, 6u);
        unsigned listed = 0;
        for (uint32_t i = 0; i < count && i < std::size(records); ++i) {
            if (std::strcmp(records[i].path, "d0") != 0) continue;
            ++listed;
            EXPECT_EQ(records[i].devType, kTypeC) << std::hex << records[i].devType;
        }
        EXPECT_EQ(listed, 1u);
    }
    for (const auto& [slot, record] : detached) g_DevSlots[slot] = record;
}

// An Add takes a kept copy only for the very type and five entries it is
// given: entries that differ in any one of them, or another type, get a
// copy of their own.
TEST_F(DeviceIoDispatch, KeptCopyIsTakenOnlyForTheSameTypeAndEveryEntry) {
    const DevFuncList base = fakeList<&g_fakeC>();
    const struct {
        const char* entry;
        void (*change)(DevFuncList&);
    } rows[] = {
        {"EnumDevice", [](DevFuncList& l) { l.EnumDevice = fakeEnum<&g_fakeA>; }},
        {"Connect", [](DevFuncList& l) { l.Connect = fakeConnect<&g_fakeA>; }},
        {"DisConnect", [](DevFuncList& l) { l.DisConnect = fakeDisConnect<&g_fakeA>; }},
        {"SendCmd", [](DevFuncList& l) { l.SendCmd = fakeSendCmd<&g_fakeA>; }},
        {"Reset", [](DevFuncList& l) { l.Reset = fakeReset<&g_fakeA>; }},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.entry);
        DevFuncList other = base;
        row.change(other);
        // Each is kept after its first Add; every later Add must still get
        // its own.
        const DevFuncList* const turns[] = {&base, &other, &base, &other};
        for (const DevFuncList* given : turns) {
            ASSERT_EQ(DeviceIo_AddUserDeviceType(kTypeC, given), DeviceIoRet::OK);
            DevFuncList got{};
            ASSERT_EQ(DeviceIo_GetUserDevFuncList(kTypeC, &got), DeviceIoRet::OK);
            EXPECT_TRUE(sameEntries(got, *given)) << (given == &base ? "first set" : "second set");
        }
        ASSERT_EQ(DeviceIo_DeleteUserDeviceType(kTypeC), DeviceIoRet::OK);
    }

    // The same entries under another type.
    constexpr uint32_t kTypeD = 0x1003;
    for (uint32_t type : {kTypeC, kTypeD}) ASSERT_EQ(DeviceIo_AddUserDeviceType(type, &base), DeviceIoRet::OK);
    for (uint32_t type : {kTypeC, kTypeD}) {
        DevFuncList got{};
        EXPECT_EQ(DeviceIo_GetUserDevFuncList(type, &got), DeviceIoRet::OK) << std::hex << type;
        EXPECT_TRUE(sameEntries(got, base)) << std::hex << type;
        DeviceIoEnumRecord record{};
        record.devType = type;
        std::strcpy(record.path, "c0");
        DeviceIoHandle* handle = nullptr;
        ASSERT_EQ(DeviceIo_Connect_Ex(&record, nullptr, &handle), DeviceIoRet::OK) << std::hex << type;
        EXPECT_EQ(handle->devType, type);
        EXPECT_EQ(DeviceIo_DisConnect_Ex(handle, nullptr), DeviceIoRet::OK);
    }
    EXPECT_EQ(DeviceIo_DeleteUserDeviceType(kTypeD), DeviceIoRet::OK);
    EXPECT_EQ(DeviceIo_DeleteUserDeviceType(kTypeC), DeviceIoRet::OK);
}

// Many entry sets that differ in one entry alone, each read back after its
// Add, first as it is copied and again once all are kept: a key that
// ignored that entry would hand some set another's copy wherever two of
// them share a bucket. The sets are many beside the buckets of a set that
// other rows filled, and their addresses scattered, so that some share one
// whatever the hash does with that entry.
TEST_F(DeviceIoDispatch, SetsThatDifferInOneEntryAloneEachReadBackTheirOwn) {
    constexpr uintptr_t kSetsPerEntry = 2000;
    // Stand-in addresses, never called: nothing enumerates or connects
    // type C while they are its list.
    const auto standIn = [](uintptr_t entry, uintptr_t i) {
        uint64_t mixed = (i + 1) * 0x9e3779b97f4a7c15ull;
        mixed = (mixed ^ (mixed >> 31)) * 0xbf58476d1ce4e5b9ull;
        return (uintptr_t{0x5e7} << 36) | (entry << 32) | ((mixed >> 32) & 0xfffffff0u);
    };
    const struct {
        const char* entry;
        void (*set)(DevFuncList&, uintptr_t);
    } rows[] = {
        {"EnumDevice", [](DevFuncList& l, uintptr_t a) { l.EnumDevice = reinterpret_cast<DeviceIo_EnumDeviceFn>(a); }},
        {"Connect", [](DevFuncList& l, uintptr_t a) { l.Connect = reinterpret_cast<DeviceIo_ConnectFn>(a); }},
        {"DisConnect", [](DevFuncList& l, uintptr_t a) { l.DisConnect = reinterpret_cast<DeviceIo_DisConnectFn>(a); }},
        {"SendCmd", [](DevFuncList& l, uintptr_t a) { l.SendCmd = reinterpret_cast<DeviceIo_SendCmdFn>(a); }},
        {"Reset", [](DevFuncList& l, uintptr_t a) { l.Reset = reinterpret_cast<DeviceIo_ResetFn>(a); }},
    };
    const DevFuncList base = fakeList<&g_fakeC>();
    for (uintptr_t entry = 0; entry < std::size(rows); ++entry) {
        SCOPED_TRACE(rows[entry].entry);
        std::vector<DevFuncList> sets(kSetsPerEntry, base);
        for (uintptr_t i = 0; i < kSetsPerEntry; ++i) {
            rows[entry].set(sets[i], standIn(entry, i));
        }
        unsigned wrong = 0;
        for (const char* pass : {"copied", "kept"}) {
            for (const DevFuncList& given : sets) {
                DevFuncList got{};
                ASSERT_EQ(DeviceIo_AddUserDeviceType(kTypeC, &given), DeviceIoRet::OK) << pass;
                ASSERT_EQ(DeviceIo_GetUserDevFuncList(kTypeC, &got), DeviceIoRet::OK) << pass;
                if (!sameEntries(got, given)) ++wrong;
            }
        }
        EXPECT_EQ(wrong, 0u) << "sets read back with another set's entries, of " << 2 * kSetsPerEntry;
    }
    EXPECT_EQ(DeviceIo_DeleteUserDeviceType(kTypeC), DeviceIoRet::OK);
}

// A record of device type 0 matches the first free slot, which has no list,
// at every moment of an Add or a Delete that fills and frees that slot: the
// changer is held at any point of its calls while records of type 0 connect.
TEST_F(DeviceIoDispatch, TypeZeroRecordNeverConnectsWhileAUserTypeComesAndGoes) {
    SKIP_ON_ONE_CORE();
    SignalHandler holding(SIGUSR2, holdTheChanger);
    ASSERT_TRUE(holding.installed());
    // The changer ends before what its handler reads goes.
    ConnectTally tally;
    ChangerHold hold{&tally};
    Churn churn({[] { DeviceIo_AddUserDeviceType(g_racingA.devType, &kRacingList<&g_racingA>); },
                 [] { DeviceIo_DeleteUserDeviceType(g_racingA.devType); }});
    g_changerHold = &hold;
    SlotWatcher watcher;
    tally.run(racingRecord(0), [&](std::vector<std::thread>&) {
        signalUntilEnoughOverlaps(churn, hold, nullptr, [&] {
            return watcher.broken.load() + tally.ok.load() + g_racingA.connects.load() + tally.devTypeInvalid.load() +
                       tally.connectFail.load() + tally.other.load() >
                   0;
        });
    });
    g_changerHold = nullptr;
    watcher.stop();

    EXPECT_EQ(watcher.broken.load(), 0u) << "a free slot showed a list, or A's slot none";
    EXPECT_EQ(tally.ok.load(), 0u);
    EXPECT_EQ(g_racingA.connects.load(), 0u);
    EXPECT_EQ(tally.devFuncInvalid.load(), tally.total());
    SKIP_UNLESS_ENOUGH_OVERLAPS(hold);
}

// One slot goes A, free, B, free, A ... while records of type A connect;
// signals stop the connecting threads wherever they are until B has just
// taken the slot, and hold the changer wherever it is while the readers go
// on. A connect finds A with A's list or finds no A, and B's list never sees
// an A record.
TEST_F(DeviceIoDispatch, SlotTypeAndListAreReadAsOnePair) {
    SKIP_ON_ONE_CORE();
    SignalHandler stalling(SIGUSR1, stallUntilTheStep);
    SignalHandler holding(SIGUSR2, holdTheChanger);
    ASSERT_TRUE(stalling.installed());
    ASSERT_TRUE(holding.installed());
    // The connects end in the transports: most of a reader's time goes to
    // reading the catalogue, where the signals should find it.
    g_racingA.connectResult = g_racingB.connectResult = DeviceIoRet::CONNECT_FAIL;
    ConnectTally tally;
    ChangerHold hold{&tally};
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
    const StallPoint bTookTheSlot{&churn.steps, 4, 3};
    g_stallPoint = &bTookTheSlot;
    g_changerHold = &hold;
    SlotWatcher watcher;
    tally.run(racingRecord(g_racingA.devType),
              [&](std::vector<std::thread>& readers) {
                  signalUntilEnoughOverlaps(churn, hold, &readers, [&] {
                      return watcher.broken.load() + g_racingA.strangers.load() + g_racingB.strangers.load() +
                                 tally.ok.load() + tally.devFuncInvalid.load() + tally.other.load() >
                             0;
                  });
              });
    g_changerHold = nullptr;
    g_stallPoint = nullptr;
    watcher.stop();

    EXPECT_EQ(watcher.broken.load(), 0u) << "a free slot showed a list, or a racing type's slot none";
    EXPECT_EQ(g_racingB.strangers.load(), 0u) << "B's list was handed an A record";
    EXPECT_EQ(g_racingA.strangers.load(), 0u);
    // Every connect went through A's list or found no A.
    EXPECT_EQ(tally.connectFail.load(), g_racingA.connects.load());
    EXPECT_EQ(tally.connectFail.load() + tally.devTypeInvalid.load(), tally.total());
    SKIP_UNLESS_ENOUGH_OVERLAPS(hold);
    EXPECT_GT(g_racingA.connects.load(), 0u);
}

// Each Add gives type A an entry set never given before, while records of A
// connect: the Add copies the set and publishes the copy, and the changer is
// held wherever a signal finds it, in the middle of the copy or its
// publication too. Every connect finds A with a list whose every entry is
// written, and the connection keeps such a list.
TEST_F(DeviceIoDispatch, AFreshEntrySetIsPublishedOnlyOnceCopiedWhole) {
    SKIP_ON_ONE_CORE();
    // Each set's copy stays for the life of the process.
    constexpr unsigned kFreshSetsPerRace = 400000;
    SignalHandler holding(SIGUSR2, holdTheChanger);
    ASSERT_TRUE(holding.installed());
    ConnectTally tally;
    ChangerHold hold{&tally};
    Churn churn({[] {
        const DevFuncList fresh = freshRacingSet();
        DeviceIo_AddUserDeviceType(g_racingA.devType, &fresh);
    }});
    g_changerHold = &hold;
    // A connect reads the list a while after the slot: the copy's last
    // entry, written late, would be there by then unless the changer is held
    // in between. The readers so connect only while it is held, and the
    // changer takes the cores, and its Adds the signals, the rest of the time,
    // beside the slot watcher, which reads the list at once.
    SlotWatcher watcher;
    tally.run(
        racingRecord(g_racingA.devType),
        [&](std::vector<std::thread>&) {
            signalUntilEnoughOverlaps(
                churn, hold, nullptr,
                [&] {
                    return watcher.broken.load() + tally.incomplete.load() + g_racingA.strangers.load() +
                               tally.devTypeInvalid.load() + tally.devFuncInvalid.load() + tally.connectFail.load() +
                               tally.other.load() >
                           0;
                },
                kFreshSetsPerRace);
        },
        &g_changerHeld);
    g_changerHold = nullptr;
    watcher.stop();

    EXPECT_EQ(watcher.broken.load(), 0u) << "a slot held a list not written whole";
    EXPECT_EQ(tally.incomplete.load(), 0u) << "a connection's list lacked an entry";
    EXPECT_EQ(tally.ok.load(), tally.total()) << tally.devFuncInvalid.load() << " found A without Connect";
    EXPECT_EQ(g_racingA.strangers.load(), 0u);
    RecordProperty("sets", static_cast<int>(churn.steps.load()));
    SKIP_UNLESS_ENOUGH_OVERLAPS(hold);
}

// Several changers at once, each with a type of its own: an Add that starts
// while another changer's Add runs is an overlap. Two Adds let through
// together on one free slot lose a type or hand it another's list, and two
// inserts into the kept copies break the set, within some thousands of
// overlaps (some tens of thousands at worst); the race is judged once this
// many Adds overlapped, a fraction of a second here, and goes on to twice as
// many while its time allows or until a changer meets a type it did not
// leave. Under AddressSanitizer, whose changers overlap some thirty times
// less often, a fifth of them, still five times the worst catch seen. Under
// ThreadSanitizer, some fifty times slower, fewer: there its own reports
// judge two changers inside the kept copies at once.
#ifdef __SANITIZE_THREAD__
constexpr unsigned kChangeOverlapsPerRace = 20000;
constexpr unsigned kChangeOverlapsWanted = kChangeOverlapsPerRace;
#elif defined(__SANITIZE_ADDRESS__)
constexpr unsigned kChangeOverlapsPerRace = 100000;
constexpr unsigned kChangeOverlapsWanted = 2 * kChangeOverlapsPerRace;
#else
constexpr unsigned kChangeOverlapsPerRace = 500000;
constexpr unsigned kChangeOverlapsWanted = 2 * kChangeOverlapsPerRace;
#endif

// Each changer adds its type, reads it back through the public Get and
// deletes it, over and over, beside the others: its Add finds it a slot of
// its own, the Get finds it with the very entries it was given, and the
// Delete finds it still there. Each changer goes round entry sets of its
// own, copied at their first Add and kept after, so inserts into the kept
// copies race as well as finds.
TEST_F(DeviceIoDispatch, ChangersAtOnceEachKeepTheirOwnType) {
    constexpr unsigned kChangers = 4;
    constexpr uint32_t kFirstChangerType = 0x5000;
    constexpr size_t kSetsPerChanger = 64;
    std::vector<std::vector<DevFuncList>> sets(kChangers);
    for (std::vector<DevFuncList>& own : sets) {
        for (size_t i = 0; i < kSetsPerChanger; ++i) own.push_back(freshRacingSet());
    }
    std::atomic<unsigned> adding{0};
    std::atomic<unsigned> overlaps{0};
    // Rounds whose type the Get or the Delete did not find, whose Get gave a
    // list it was not given, or where a call answered another code.
    std::atomic<unsigned> missing{0};
    std::atomic<unsigned> othersList{0};
    std::atomic<unsigned> otherCodes{0};
    const auto add = [&](uint32_t type, const DevFuncList* list) {
        if (adding.fetch_add(1) > 0) overlaps.fetch_add(1);
        const uint32_t result = DeviceIo_AddUserDeviceType(type, list);
        adding.fetch_sub(1);
        return result;
    };
    std::atomic<unsigned> started{0};
    std::atomic<bool> stop{false};
    std::vector<std::thread> changers;
    for (unsigned c = 0; c < kChangers; ++c) {
        changers.emplace_back([&, c] {
            const uint32_t type = kFirstChangerType + c;
            started.fetch_add(1);
            while (started.load() < kChangers) std::this_thread::yield();
            for (size_t round = 0; !stop.load(); ++round) {
                const DevFuncList& given = sets[c][round % kSetsPerChanger];
                const uint32_t added = add(type, &given);
                if (added != DeviceIoRet::OK) {
                    otherCodes.fetch_add(1);
                    continue;
                }
                DevFuncList got{};
                const uint32_t read = DeviceIo_GetUserDevFuncList(type, &got);
                const uint32_t deleted = DeviceIo_DeleteUserDeviceType(type);
                if (read == DeviceIoRet::DEVTYPE_INVALID || deleted == DeviceIoRet::DEVTYPE_INVALID) {
                    missing.fetch_add(1);
                } else if (read != DeviceIoRet::OK || deleted != DeviceIoRet::OK) {
                    otherCodes.fetch_add(1);
                } else if (!sameEntries(got, given)) {
                    othersList.fetch_add(1);
                }
            }
        });
    }
    const auto limit = std::chrono::steady_clock::now() + kRaceTimeLimit;
    while (overlaps.load() < kChangeOverlapsWanted && std::chrono::steady_clock::now() < limit &&
           missing.load() + othersList.load() + otherCodes.load() == 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    stop = true;
    for (std::thread& changer : changers) changer.join();
    // Every changer deleted its type last; one still listed was lost to its Delete.
    unsigned left = 0;
    for (uint32_t type = kFirstChangerType; type < kFirstChangerType + kChangers; ++type) {
        while (DeviceIo_DeleteUserDeviceType(type) == DeviceIoRet::OK) ++left;
    }

    EXPECT_EQ(missing.load(), 0u) << "added types the Get or the Delete then did not find";
    EXPECT_EQ(othersList.load(), 0u) << "types read back with a list they were not given";
    EXPECT_EQ(otherCodes.load(), 0u);
    EXPECT_EQ(left, 0u) << "types still listed after their last Delete";
    SKIP_UNLESS_OVERLAPPED(overlaps.load(), kChangeOverlapsPerRace, "Adds needed overlapped another changer's Add");
}

// Two Deletes of one type at once, beside an Add of another type, round
// after round: exactly one Delete finds the type and frees its slot, the
// other finds it gone, and the added type stays listed with its entries. A
// Delete let through beside the other finds the type too, and frees the slot
// again after the Add took it. A round where all three calls were inside at
// once is an overlap. An unlocked Delete was caught within fifty overlaps
// (some hundreds of rounds) here; the race is judged once four hundred times
// that many overlapped, well under a second, and goes on to twice as many
// while its time allows or until a round goes wrong. Under ThreadSanitizer,
// slower, a tenth of them.
#ifdef __SANITIZE_THREAD__
constexpr unsigned kDeleteOverlapsPerRace = 2000;
constexpr unsigned kDeleteOverlapsWanted = kDeleteOverlapsPerRace;
#else
constexpr unsigned kDeleteOverlapsPerRace = 20000;
constexpr unsigned kDeleteOverlapsWanted = 2 * kDeleteOverlapsPerRace;
#endif

TEST_F(DeviceIoDispatch, TwoDeletesOfOneTypeBesideAnAddOfAnother) {
    constexpr uint32_t kDeletedType = 0x6000;
    constexpr uint32_t kAddedType = 0x6001;
    constexpr unsigned kCallers = 3;  // two Deletes, then the Add
    const DevFuncList deletedSet = freshRacingSet();
    const DevFuncList addedSet = freshRacingSet();
    std::atomic<unsigned> round{0};
    std::atomic<unsigned> finished{0};
    std::atomic<unsigned> inside{0};
    std::atomic<unsigned> overlaps{0};
    std::atomic<bool> stop{false};
    // Each caller writes its own before it counts itself finished.
    uint32_t results[kCallers] = {};
    std::vector<std::thread> callers;
    for (unsigned c = 0; c < kCallers; ++c) {
        callers.emplace_back([&, c] {
            for (unsigned seen = 0;;) {
                // A short spin lets the three calls start together; the yield
                // leaves a crowded machine's cores to the others.
                for (unsigned spins = 0; round.load() == seen && !stop.load(); ++spins) {
                    if (spins > 256) std::this_thread::yield();
                }
                if (stop.load()) return;
                seen = round.load();
                if (inside.fetch_add(1) == kCallers - 1) overlaps.fetch_add(1);
                results[c] = c < 2 ? DeviceIo_DeleteUserDeviceType(kDeletedType)
                                   : DeviceIo_AddUserDeviceType(kAddedType, &addedSet);
                inside.fetch_sub(1);
                finished.fetch_add(1);
            }
        });
    }

    unsigned bothDeleted = 0;
    unsigned addedLost = 0;
    unsigned othersList = 0;
    unsigned deletedLeft = 0;
    unsigned otherCodes = 0;
    unsigned rounds = 0;
    const auto limit = std::chrono::steady_clock::now() + kRaceTimeLimit;
    while (overlaps.load() < kDeleteOverlapsWanted && std::chrono::steady_clock::now() < limit &&
           bothDeleted + addedLost + othersList + deletedLeft + otherCodes == 0) {
        // The callers still run: a failed setup ends the race, not the row.
        if (DeviceIo_AddUserDeviceType(kDeletedType, &deletedSet) != DeviceIoRet::OK) {
            ++otherCodes;
            break;
        }
        finished = 0;
        round.fetch_add(1);
        while (finished.load() < kCallers) std::this_thread::yield();
        ++rounds;

        const unsigned deletesOk = (results[0] == DeviceIoRet::OK) + (results[1] == DeviceIoRet::OK);
        const unsigned deletesGone =
            (results[0] == DeviceIoRet::DEVTYPE_INVALID) + (results[1] == DeviceIoRet::DEVTYPE_INVALID);
        if (deletesOk == 2) {
            ++bothDeleted;
        } else if (deletesOk != 1 || deletesGone != 1 || results[2] != DeviceIoRet::OK) {
            ++otherCodes;
        }
        DevFuncList got{};
        const uint32_t readAdded = DeviceIo_GetUserDevFuncList(kAddedType, &got);
        if (readAdded == DeviceIoRet::DEVTYPE_INVALID) {
            ++addedLost;
        } else if (readAdded != DeviceIoRet::OK) {
            ++otherCodes;
        } else if (!sameEntries(got, addedSet)) {
            ++othersList;
        }
        if (DeviceIo_GetUserDevFuncList(kDeletedType, &got) != DeviceIoRet::DEVTYPE_INVALID) ++deletedLeft;
        while (DeviceIo_DeleteUserDeviceType(kAddedType) == DeviceIoRet::OK) {
        }
        while (DeviceIo_DeleteUserDeviceType(kDeletedType) == DeviceIoRet::OK) {
        }
    }
    stop = true;
    for (std::thread& caller : callers) caller.join();

    RecordProperty("rounds", static_cast<int>(rounds));
    EXPECT_EQ(bothDeleted, 0u) << "rounds where both Deletes found the type";
    EXPECT_EQ(addedLost, 0u) << "rounds that lost the added type";
    EXPECT_EQ(othersList, 0u) << "rounds whose added type was read back with a list it was not given";
    EXPECT_EQ(deletedLeft, 0u) << "rounds whose deleted type was still listed";
    EXPECT_EQ(otherCodes, 0u);
    SKIP_UNLESS_OVERLAPPED(overlaps.load(), kDeleteOverlapsPerRace,
                           "rounds needed had both Deletes and the Add inside at once");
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
