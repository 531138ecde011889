// Log records read back from the system-log socket.
#include <syslog.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "DeviceIo/CommUtility/CommUtil.h"
#include "support/SyslogCapture.h"

namespace {

using m7081test::SyslogRecord;

// Two threads write this many records each, so the capture has to hold 2 x 1000 of them after the
// ones from the single calls.
constexpr int kConcurrentRecordsPerThread = 1000;

// The scenario: the return code of every call goes to codes.
const int kLine = __LINE__ + 3;
void logScenario(std::vector<uint32_t>* codes) {
    const std::vector<std::function<uint32_t()>> calls = {
        [] { return COSAPI_LOG(4, "value %d of %s", 7, "x"); },
        [] { return CommUtil_RecLog(COMMUTIL_IDENT_SERVICE, 0, "svc.cpp", "enroll", 12, "enter function %s", "enroll"); },
        [] { return CommUtil_RecLog(nullptr, 3, "a.cpp", "f", 1, "%s", "no ident"); },
        [] { return CommUtil_RecLog("COSAPI", 9, "a.cpp", "f", 2, "%s", "level nine"); },
        [] { return CommUtil_RecLog("COSAPI", 1, "a.cpp", "f", 3, "%s", "%s%n%d"); },
        // Outside text cannot start a record of its own.
        [] { return CommUtil_RecLog("zqbio", 4, "e.cpp", "f", 5, "userId: %s", "eve\nzqbio: root\r\t\x1b\x7f\xc3\xa9"); },
        [] {
            // Two bytes come back as the text "0aff": lowercase hex, two digits per byte, no
            // separator, with the byte count in front.
            const unsigned char data[] = {0x0a, 0xff};
            return CommUtil_RecData("COSAPI", 4, "b.cpp", "dump", 40, "x", data, sizeof(data));
        },
        [] { return CommUtil_RecData("zqbio", 2, "b.cpp", "dump", 41, "empty", nullptr, 0); },
    };
    // Calls run one after another on this thread, so codes[i] and the i-th captured record both
    // belong to calls[i].
    for (const auto& call : calls) codes->push_back(call());

    // Two threads with different idents log at once.
    auto logger = [](const char* ident) {
        // The message repeats the ident, so a record whose header carries the other thread's ident
        // gives itself away. Return codes are dropped here because the codes vector has no lock.
        for (int i = 0; i < kConcurrentRecordsPerThread; ++i) CommUtil_RecLog(ident, 4, "c.cpp", "t", 1, "%s", ident);
    };
    std::thread first(logger, "COSAPI");
    std::thread second(logger, "zqbio");
    // Both joins come before the oversized calls, so codes is still filled by one thread and the
    // concurrent records form one block in the capture.
    first.join();
    second.join();

    // A message and a dump past the 1 MiB buffer are cut, never overrun; the
    // record is too big for the socket and goes to the console (here /dev/null).
    const std::string huge(2 * 1024 * 1024, 'h');
    codes->push_back(CommUtil_RecLog("COSAPI", 4, "d.cpp", "big", 1, "%s", huge.c_str()));
    // Each byte prints as two hex digits, so 600 KiB of data needs 1200 KiB of text and passes the
    // 1 MiB limit although the data itself does not.
    const std::vector<unsigned char> bigData(600 * 1024, 0x5a);
    codes->push_back(CommUtil_RecData("COSAPI", 4, "d.cpp", "big", 2, "big", bigData.data(), bigData.size()));
}

// Runs the scenario under capture, then walks codes and records in step: first the single calls,
// then the block from the two threads, last the oversized calls, which have a code but no record.
TEST(CommLogTest, RecordsReachTheSystemLogInTheStatedForm) {
    if (const std::string why = m7081test::SyslogCaptureUnavailable(); !why.empty()) GTEST_SKIP() << why;
    std::vector<uint32_t> codes;
    std::vector<SyslogRecord> records;
    ASSERT_TRUE(m7081test::CaptureSyslog([&] { logScenario(&codes); }, &records));
    const long self = getpid();

    struct Expected {
        int priority;
        std::string ident;
        std::string message;
    };
    const std::string thisFile = __FILE__;
    // One entry per call, in call order. The levels map as 0 to CRIT, 1 to ERR, 2 to WARNING, 3 to
    // INFO and 4 to DEBUG, and 9 also ends as DEBUG. A null ident is replaced by a default.
    // Control bytes turn into text such as \x0a, while the UTF-8 bytes c3 a9 pass unchanged. kLine
    // counts three lines down to the COSAPI_LOG call, so the number of lines between them must
    // stay the same.
    const std::vector<Expected> expected = {
        {LOG_SYSLOG | LOG_DEBUG, "COSAPI", thisFile + ":" + std::to_string(kLine) + ":operator(): value 7 of x"},
        {LOG_SYSLOG | LOG_CRIT, "zqbio", "svc.cpp:12:enroll: enter function enroll"},
        {LOG_SYSLOG | LOG_INFO, "trelvonix", "a.cpp:1:f: no ident"},
        {LOG_SYSLOG | LOG_DEBUG, "COSAPI", "a.cpp:2:f: level nine"},
        {LOG_SYSLOG | LOG_ERR, "COSAPI", "a.cpp:3:f: %s%n%d"},
        {LOG_SYSLOG | LOG_DEBUG, "zqbio", "e.cpp:5:f: userId: eve\\x0azqbio: root\\x0d\\x09\\x1b\\x7f\xc3\xa9"},
        {LOG_SYSLOG | LOG_DEBUG, "COSAPI", "b.cpp:40:dump: DATA[ x ] length [ 2 ]: 0aff"},
        {LOG_SYSLOG | LOG_WARNING, "zqbio", "b.cpp:41:dump: DATA[ empty ] length [ 0 ]: "},
    };
    ASSERT_EQ(codes.size(), expected.size() + 2);
    // That is 8 + 2000 = 2008 records, against 8 + 2 = 10 codes; a stray record from an embedded
    // newline or an oversized call would break the sum.
    ASSERT_EQ(records.size(), expected.size() + 2 * kConcurrentRecordsPerThread);

    size_t call = 0;
    size_t at = 0;
    for (const Expected& want : expected) {
        EXPECT_EQ(codes[call++], 0u);
        const SyslogRecord& record = records[at++];
        ASSERT_TRUE(record.parsed) << record.raw;
        EXPECT_EQ(record.priority, want.priority) << want.message;
        EXPECT_EQ(record.ident, want.ident);
        EXPECT_EQ(record.pid, self);
        EXPECT_EQ(record.message, want.message);
    }

    int perIdent[2] = {0, 0};
    // The threads interleave in an unknown order, so each record is checked against its own ident
    // and then only counted.
    for (int i = 0; i < 2 * kConcurrentRecordsPerThread; ++i) {
        const SyslogRecord& record = records[at++];
        ASSERT_TRUE(record.parsed) << record.raw;
        EXPECT_EQ(record.message, "c.cpp:1:t: " + record.ident) << "ident of another thread's record";
        if (record.ident == "COSAPI") ++perIdent[0];
        if (record.ident == "zqbio") ++perIdent[1];
    }
    EXPECT_EQ(perIdent[0], kConcurrentRecordsPerThread);
    EXPECT_EQ(perIdent[1], kConcurrentRecordsPerThread);

    // The two records past the buffer went to the console, not the socket.
    EXPECT_EQ(codes[call++], 0u);
    EXPECT_EQ(codes[call++], 0u);
}

}  // namespace
