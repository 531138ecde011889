// System-log records read back in a test: a datagram socket of the test is
// bound over /dev/log inside a private mount namespace of the test process.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace m7081test {

struct SyslogRecord {
    bool parsed = false;  // false: raw did not have the "<pri>date ident[pid]: message" form
    int priority = -1;
    std::string ident;
    long pid = -1;
    std::string message;
    std::string raw;  // the datagram, trailing NULs and newlines cut
};

// Splits a raw record; false when it has not the system-log form.
bool ParseSyslogRecord(const std::string& raw, SyslogRecord* out);

// Why the capture cannot run here (not root, /dev/log a symbolic link), or
// empty. Tests skip with this text:
//   if (auto why = m7081test::SyslogCaptureUnavailable(); !why.empty()) GTEST_SKIP() << why;
std::string SyslogCaptureUnavailable();

// Runs body while every record sent to /dev/log is caught, and returns them in
// the order they arrived. Records too big for the socket go to the console,
// which is /dev/null meanwhile. Call it while the process has one thread (the
// mount namespace must be the whole process's); body may start threads but
// must join them. Tests holding /dev/log wait for one another on a lock, and
// the lock, the mounts and a /dev/log made for the capture are all undone on
// return, also when an assertion in body failed.
::testing::AssertionResult CaptureSyslog(const std::function<void()>& body, std::vector<SyslogRecord>* records);

}  // namespace m7081test
