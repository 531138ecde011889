// The library settings file met where a deployment puts it: a fresh program
// (settingsProbe) and the daemon each run in a mount namespace whose
// /etc/kvz/m7081 is the test's folder, and read the file at their first use
// of a setting. The file is taken, refused or absent; a refused file fails
// closed (no device connected, the daemon not started); with both files the
// old one is ignored; many threads make the first use at once; a value set
// in code stays; the daemon names at start the settings still at their
// development values.
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "COSCommon.h"
#include "rigTest.h"
#include "sim/module/ModuleConfig.h"
#include "support/SyslogCapture.h"

namespace e2e {
namespace {

constexpr const char* kAllNames[] = {
    "module_public_key", "module_loader_guard", "module_clear_guard", "module_moh80_clear_guard",
    "secure_ca1", "secure_ca2", "secure_descramble_seed", "disk_safedisk_key", "disk_dulk_key",
    "disk_auth_key0", "disk_auth_key1", "dulk_platform_tag", "dulk_vendor_tag", "qoln_guard_block",
    "ewallet_root_modulus"};
constexpr int kRecordWaitMs = 3000;
// How a refusal for want of memory begins, and the refusals a failed OpenSSL
// allocation may give: the certificate of line 5 (secure_ca1) or line 6
// (secure_ca2) of the file writeEveryButOneTag writes could not be parsed.
constexpr const char* kRefusedNoMemory = "settings file /etc/kvz/m7081/library.keys refused: no memory";
const std::string kNoMemoryToParse[] = {
    std::string(kRefusedNoMemory) + " to parse the certificate of line 5",
    std::string(kRefusedNoMemory) + " to parse the certificate of line 6",
};

bool isCertificateParseRefusal(const std::string& refusal) {
    return std::find(std::begin(kNoMemoryToParse), std::end(kNoMemoryToParse), refusal) != std::end(kNoMemoryToParse);
}

bool isNoMemoryRefusal(const std::string& refusal) { return refusal.rfind(kRefusedNoMemory, 0) == 0; }

std::string keyText(const char* name) {
    std::ifstream file(modulesim::ModuleConfig::keysDir() + "/" + name);
    std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
    return text;
}

std::vector<std::string> split(const std::string& text, char separator) {
    std::vector<std::string> parts;
    std::stringstream stream(text);
    for (std::string part; std::getline(stream, part, separator);) {
        if (!part.empty()) parts.push_back(part);
    }
    return parts;
}

std::string hexOf(const std::string& bytes) {
    static const char kDigits[] = "0123456789abcdef";
    std::string hex;
    for (unsigned char byte : bytes) {
        hex += kDigits[byte >> 4];
        hex += kDigits[byte & 0xF];
    }
    return hex;
}

// n bytes of a pattern no development value holds, in hexadecimal.
std::string patternHex(size_t n, unsigned char seed) {
    std::string bytes;
    for (size_t i = 0; i < n; ++i) bytes += static_cast<char>(seed + 37 * i);
    return hexOf(bytes);
}

class librarySettingsTest : public rigTest {
protected:
    std::string settingsPath() const { return m_rig->configDir() + "/library.keys"; }

    // A settings file owned by root with the given mode.
    void writeFile(const std::string& path, const std::string& text, mode_t mode = 0600) {
        std::ofstream(path, std::ios::trunc) << text;
        ASSERT_EQ(chmod(path.c_str(), mode), 0);
    }
    void writeSettings(const std::string& text, mode_t mode = 0600) { writeFile(settingsPath(), text, mode); }

    // The probe's "name=value" lines; a name printed several times keeps
    // every value in order.
    std::multimap<std::string, std::string> probe(const std::vector<std::string>& args) {
        std::vector<std::string> command = {M7081_SETTINGS_PROBE};
        command.insert(command.end(), args.begin(), args.end());
        std::string out;
        EXPECT_EQ(m_rig->runBesideDaemon(command, &out), 0) << out;
        std::multimap<std::string, std::string> values;
        for (const std::string& line : split(out, '\n')) {
            const size_t equals = line.find('=');
            if (equals != std::string::npos) values.emplace(line.substr(0, equals), line.substr(equals + 1));
        }
        return values;
    }

    // The first log record from `from` on that holds every text given.
    std::string waitForRecord(size_t from, const std::vector<std::string>& texts) {
        for (int waited = 0; waited <= kRecordWaitMs; waited += 20) {
            const std::vector<std::string> records = m_rig->log().records();
            for (size_t i = from; i < records.size(); ++i) {
                bool all = true;
                for (const std::string& text : texts) all = all && records[i].find(text) != std::string::npos;
                if (all) return records[i];
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return "";
    }

    void writeEveryButOneTag();
    void checkEachFailedAllocation(const std::string& mode, size_t step, bool connects,
                                   bool (*refusedAsExpected)(const std::string& refusal));
    void checkEachFailedLoad(size_t step);
    std::string everyName() const {
        std::string names;
        for (const char* name : kAllNames) names += std::string(names.empty() ? "" : ",") + name;
        return names;
    }

    const std::string m_devKey = keyText("module-sm2-dev.pub.hex");
    const std::string m_otherKey = keyText("module-sm2-other.pub.hex");
};

TEST_F(librarySettingsTest, FileTakenRefusedOrDefaulted) {
    ASSERT_EQ(m_devKey.size(), 128u);
    ASSERT_EQ(m_otherKey.size(), 128u);
    const std::string good = "# this deployment's module key\nmodule_public_key = " + m_otherKey + "\n";
    const std::string elsewhere = m_rig->configDir() + "/elsewhere.keys";
    const std::string oldName = m_rig->configDir() + "/disk-channel.keys";
    struct Case {
        const char* what;
        std::function<void()> prepare;
        bool taken;
        std::string logged;  // a text of the record the refusal leaves
    };
    const Case cases[] = {
        {"no file", [] {}, false, ""},
        {"root only", [&] { writeSettings(good); }, true, "taken"},
        {"under the old disk key file's name", [&] { writeFile(oldName, good); }, true, "taken"},
        {"readable by the group", [&] { writeSettings(good, 0640); }, false, "refused: mode 0640: run chmod 600"},
        {"writable by others", [&] { writeSettings(good, 0602); }, false, "refused: mode 0602: run chmod 600"},
        {"a link to a good file",
         [&] {
             writeFile(elsewhere, good);
             ASSERT_EQ(symlink(elsewhere.c_str(), settingsPath().c_str()), 0);
         },
         false, "refused: a link"},
        {"not owned by root",
         [&] {
             writeSettings(good);
             ASSERT_EQ(chown(settingsPath().c_str(), 65534, 65534), 0);
         },
         false, "refused: owned by uid 65534: run chown root"},
        {"a bad line", [&] { writeSettings(good + "\nmodule_loader_guard = 92\n"); }, false,
         "refused: line 4 is not a valid setting"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.prepare();
        const size_t before = m_rig->log().records().size();
        const auto values = probe({"show"});
        ASSERT_EQ(values.count("module_public_key"), 1u);
        EXPECT_EQ(values.find("module_public_key")->second, c.taken ? m_otherKey : m_devKey);
        const std::vector<std::string> development = split(values.find("development")->second, ',');
        // A setting missing from the file keeps its development value.
        std::vector<std::string> expected;
        for (const char* name : kAllNames) {
            if (!c.taken || std::string(name) != "module_public_key") expected.push_back(name);
        }
        EXPECT_EQ(development, expected);
        if (!c.logged.empty()) {
            const std::string record = waitForRecord(before, {"settings file", c.logged});
            EXPECT_FALSE(record.empty()) << "no record says \"" << c.logged << "\"";
            EXPECT_EQ(record.find(m_otherKey.substr(0, 16)), std::string::npos) << record;
        }
        for (const std::string& path : {settingsPath(), elsewhere, oldName}) unlink(path.c_str());
    }
}

TEST_F(librarySettingsTest, ThreadsAtFirstUseAllSeeTheFile) {
    // Comment lines make the read long enough for the other threads to come
    // by while the first is still at it.
    std::string text;
    while (text.size() < 60000) text += "# padding padding padding padding padding padding padding\n";
    writeSettings(text + "module_public_key = " + m_otherKey + "\n");
    for (int round = 0; round < 3; ++round) {
        const auto values = probe({"threads", "8"});
        ASSERT_EQ(values.count("module_public_key"), 8u);
        for (auto [it, end] = values.equal_range("module_public_key"); it != end; ++it) {
            EXPECT_EQ(it->second, m_otherKey) << "round " << round;
        }
    }
}

TEST_F(librarySettingsTest, ValueSetInCodeIsKept) {
    const std::string root = keyText("ewallet-other-root.modulus.hex");
    ASSERT_EQ(root.size(), 256u);
    writeSettings("module_public_key = " + m_otherKey + "\newallet_root_modulus = " + root + "\n");
    const auto values = probe({"set-first"});
    ASSERT_EQ(values.count("module_public_key"), 1u);
    EXPECT_EQ(values.find("module_public_key")->second, std::string(128, '3'));
    EXPECT_EQ(values.find("ewallet_root_modulus")->second, root);
    const std::string development = values.find("development")->second;
    EXPECT_EQ(development.find("module_public_key"), std::string::npos);
    EXPECT_EQ(development.find("ewallet_root_modulus"), std::string::npos);
}

TEST_F(librarySettingsTest, DaemonNamesTheDevelopmentValuesAtStart) {
    start(kUsbConfig);
    std::string record = waitForRecord(0, {"development values"});
    ASSERT_FALSE(record.empty()) << "no start-up warning";
    for (const char* name : kAllNames) EXPECT_NE(record.find(name), std::string::npos) << name;
    m_rig->stopDaemon();

    const std::string root = keyText("ewallet-other-root.modulus.hex");
    writeSettings("module_public_key = " + m_otherKey + "\newallet_root_modulus = " + root + "\n");
    const size_t before = m_rig->log().records().size();
    start(kUsbConfig);
    record = waitForRecord(before, {"development values"});
    ASSERT_FALSE(record.empty()) << "no start-up warning";
    EXPECT_EQ(record.find("module_public_key"), std::string::npos) << record;
    EXPECT_EQ(record.find("ewallet_root_modulus"), std::string::npos) << record;
    EXPECT_NE(record.find("disk_dulk_key"), std::string::npos) << record;
    // Names only.
    EXPECT_EQ(record.find(m_otherKey.substr(0, 16)), std::string::npos) << record;
    EXPECT_EQ(record.find("6d373038312d646576"), std::string::npos) << record;
    m_rig->stopDaemon();
}

// A settings file present but refused fails closed, whatever the refusal:
// the library connects no device (nothing reaches the simulated card), and
// the daemon exits with a failure before it owns its name, its one error
// naming the file and the reason with the mend.
TEST_F(librarySettingsTest, RefusedFileFailsClosed) {
    const std::string good = "module_public_key = " + m_otherKey + "\n";
    const std::string certs = m_rig->configDir() + "/certs";
    const std::string oldName = m_rig->configDir() + "/disk-channel.keys";
    const std::string file = "/etc/kvz/m7081/library.keys";
    const std::string oldFile = "/etc/kvz/m7081/disk-channel.keys";
    struct Case {
        const char* what;
        std::function<void()> prepare;
        const std::string* file;
        std::string reason;
    };
    const Case cases[] = {
        {"readable by the group", [&] { writeSettings(good, 0640); }, &file, "mode 0640: run chmod 600 " + file},
        {"executable by others", [&] { writeSettings(good, 0601); }, &file, "mode 0601: run chmod 600"},
        {"in a folder a user owns",
         [&] {
             writeSettings(good);
             ASSERT_EQ(chown(m_rig->configDir().c_str(), 65534, 65534), 0);
         },
         &file, "folder /etc/kvz/m7081 owned by uid 65534: run chown root /etc/kvz/m7081"},
        {"a user's folder that lost the file",
         [&] { ASSERT_EQ(chown(m_rig->configDir().c_str(), 65534, 65534), 0); }, &file,
         "folder /etc/kvz/m7081 owned by uid 65534"},
        {"a bad line", [&] { writeSettings(good + "module_loader_guard = 92\n"); }, &file,
         "line 2 is not a valid setting"},
        {"a certificate in a folder others can write",
         [&] {
             ASSERT_EQ(mkdir(certs.c_str(), 0777), 0);
             ASSERT_EQ(chmod(certs.c_str(), 0777), 0);
             std::ifstream der(modulesim::ModuleConfig::keysDir() + "/secure-ca1.der", std::ios::binary);
             writeFile(certs + "/ca.der", std::string(std::istreambuf_iterator<char>(der), {}), 0644);
             writeSettings(good + "secure_ca1 = /etc/kvz/m7081/certs/ca.der\n");
         },
         &file, "line 2: certificate file /etc/kvz/m7081/certs/ca.der: folder /etc/kvz/m7081/certs mode 0777"},
        {"the old file, readable by all", [&] { writeFile(oldName, good, 0644); }, &oldFile,
         "mode 0644: run chmod 600 " + oldFile},
    };
    m_rig->writeConfig(kUsbConfig);
    ASSERT_TRUE(client().watchServiceOwner());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.prepare();
        const auto values = probe({"connect"});
        ASSERT_EQ(values.count("connect"), 1u);
        EXPECT_EQ(values.find("connect")->second, std::to_string(PERMISSION_INVALID));
        EXPECT_EQ(values.find("connections")->second, "0");
        EXPECT_EQ(values.find("received")->second, "0");

        EXPECT_FALSE(m_rig->startDaemon()) << "the daemon took its name";
        ASSERT_NE(m_rig->daemon(), nullptr);
        EXPECT_EQ(m_rig->daemon()->waitExit(5000), EXIT_FAILURE);
        EXPECT_EQ(client().serviceOwnerChanges(), 0u);
        const std::string text = "settings file " + *c.file + " refused: " + c.reason;
        const pid_t pid = m_rig->daemon()->pid();
        EXPECT_FALSE(waitForRecord(0, {text, "[" + std::to_string(pid) + "]"}).empty())
            << "no record of the daemon says \"" << text << "\"";
        size_t errors = 0;
        for (const std::string& raw : m_rig->log().records()) {
            m7081test::SyslogRecord record;
            if (m7081test::ParseSyslogRecord(raw, &record) && record.pid == pid && (record.priority & 7) <= LOG_ERR)
                ++errors;
        }
        EXPECT_EQ(errors, 1u) << "the daemon's errors";
        m_rig->stopDaemon();

        ASSERT_EQ(chown(m_rig->configDir().c_str(), 0, 0), 0);
        std::error_code ec;
        for (const std::string& path : {settingsPath(), certs, oldName}) std::filesystem::remove_all(path, ec);
    }
}

// A settings file of every setting but one Dulk tag, so that the other tag
// is stored beside the one the file gives; the two certificates swapped, each
// differing from its slot's development value, on lines 5 and 6.
void librarySettingsTest::writeEveryButOneTag() {
    const auto der = [](const char* name) {
        std::ifstream file(modulesim::ModuleConfig::keysDir() + "/" + name, std::ios::binary);
        return hexOf(std::string(std::istreambuf_iterator<char>(file), {}));
    };
    // The two certificates swapped: each differs from its slot's development value.
    const std::string text = "module_public_key = " + m_otherKey + "\n" +
                             "module_loader_guard = " + patternHex(4, 0x11) + "\n" +
                             "module_clear_guard = " + patternHex(128, 0x12) + "\n" +
                             "module_moh80_clear_guard = " + patternHex(128, 0x13) + "\n" +
                             "secure_ca1 = " + der("secure-ca2.der") + "\n" +
                             "secure_ca2 = " + der("secure-ca1.der") + "\n" +
                             "secure_descramble_seed = " + patternHex(8, 0x14) + "\n" +
                             "disk_safedisk_key = " + patternHex(32, 0x15) + "\n" +
                             "disk_dulk_key = " + patternHex(32, 0x16) + "\n" +
                             "disk_auth_key0 = " + patternHex(32, 0x17) + "\n" +
                             "disk_auth_key1 = " + patternHex(32, 0x18) + "\n" +
                             "dulk_platform_tag = " + hexOf("deployment-platfrm") + "\n" +
                             "qoln_guard_block = " + patternHex(128, 0x19) + "\n" +
                             "ewallet_root_modulus = " + keyText("ewallet-other-root.modulus.hex") + "\n";
    writeSettings(text);
}

// Memory running out at any one allocation of the first use: the file is
// taken whole, or refused for want of memory as any refused file is (no
// device connected, every setting as it was before the file was met, here
// its development value); never taken in part with a development value
// still in force. `mode` is the probe's fail-each mode, whose runs fail the
// first allocation and every step-th after it, and connect or not; each
// refusal's text must pass refusedAsExpected.
void librarySettingsTest::checkEachFailedAllocation(const std::string& mode, size_t step, bool connects,
                                                    bool (*refusedAsExpected)(const std::string& refusal)) {
    writeEveryButOneTag();
    const auto values = probe({mode, std::to_string(step)});
    const auto all = [&](const char* name) {
        std::vector<std::string> found;
        for (auto [it, end] = values.equal_range(name); it != end; ++it) found.push_back(it->second);
        return found;
    };
    const std::vector<std::string> fired = all("fired"), refusal = all("refusal"), development = all("development"),
                                   moduleKey = all("module_public_key"), connected = all("connect"),
                                   received = all("received");
    ASSERT_EQ(values.count("runs"), 1u);
    const size_t runs = std::stoul(values.find("runs")->second);
    ASSERT_GT(runs, 1u) << "the first use allocated nothing";
    for (const auto* lines : {&fired, &refusal, &development, &moduleKey}) ASSERT_EQ(lines->size(), runs);
    for (const auto* lines : {&connected, &received}) ASSERT_EQ(lines->size(), connects ? runs : 0u);
    const std::string allNames = everyName();
    size_t refused = 0;
    for (size_t i = 0; i < runs; ++i) {
        SCOPED_TRACE("allocation " + std::to_string(1 + i * step));
        EXPECT_EQ(fired[i], i + 1 < runs ? "1" : "0");
        if (!refusal[i].empty()) {
            ++refused;
            EXPECT_TRUE(refusedAsExpected(refusal[i])) << refusal[i];
            EXPECT_EQ(development[i], allNames);
            EXPECT_EQ(moduleKey[i], m_devKey);
            if (connects) {
                EXPECT_EQ(connected[i], std::to_string(PERMISSION_INVALID));
                EXPECT_EQ(received[i], "0");
            }
        } else {
            EXPECT_EQ(development[i], "dulk_vendor_tag");
            EXPECT_EQ(moduleKey[i], m_otherKey);
            if (connects) {
                EXPECT_EQ(connected[i], std::to_string(OK));
            }
        }
    }
    EXPECT_TRUE(refusal[runs - 1].empty()) << "the run without a failure took the file";
    EXPECT_GT(refused, 0u) << "no failure refused the file";
}

TEST_F(librarySettingsTest, NoMemoryAtAnyStepTakesTheFileWholeOrRefusesIt) {
    checkEachFailedAllocation("fail-each-allocation", 1, true, &isNoMemoryRefusal);
}

// A load of the same file (LibrarySettings::loadFile, as the first use
// makes it) in one process, from the development values each time, with one
// allocation OpenSSL makes failing: the first, then every step-th after it.
// OpenSSL set itself up at the process's first use, so what each load
// allocates through it is its certificates' parse. A load is taken whole
// (OK), or refused with HOST_MEMORY and every setting left at its
// development value; each refusal logs that there was no memory to parse the
// certificate of its line.
void librarySettingsTest::checkEachFailedLoad(size_t step) {
    writeEveryButOneTag();
    const size_t from = m_rig->log().records().size();
    const auto values = probe({"load-failing-each-openssl-allocation", std::to_string(step)});
    const auto all = [&](const char* name) {
        std::vector<std::string> found;
        for (auto [it, end] = values.equal_range(name); it != end; ++it) found.push_back(it->second);
        return found;
    };
    ASSERT_EQ(values.count("first-use-refusal"), 1u);
    EXPECT_EQ(values.find("first-use-refusal")->second, "") << "the first use refused the file";
    const std::vector<std::string> fired = all("fired"), loaded = all("loaded"), development = all("development"),
                                   moduleKey = all("module_public_key");
    ASSERT_EQ(values.count("loads"), 1u);
    const size_t loads = std::stoul(values.find("loads")->second);
    ASSERT_GT(loads, 1u) << "a load allocated nothing through OpenSSL";
    for (const auto* lines : {&fired, &loaded, &development, &moduleKey}) ASSERT_EQ(lines->size(), loads);
    const std::string allNames = everyName();
    size_t refused = 0;
    for (size_t i = 0; i < loads; ++i) {
        SCOPED_TRACE("OpenSSL allocation " + std::to_string(1 + i * step) + " of the load");
        EXPECT_EQ(fired[i], i + 1 < loads ? "1" : "0");
        if (loaded[i] == std::to_string(HOST_MEMORY)) {
            ++refused;
            EXPECT_EQ(development[i], allNames);
            EXPECT_EQ(moduleKey[i], m_devKey);
        } else {
            EXPECT_EQ(loaded[i], std::to_string(OK));
            EXPECT_EQ(development[i], "dulk_vendor_tag");
            EXPECT_EQ(moduleKey[i], m_otherKey);
        }
    }
    EXPECT_EQ(loaded[loads - 1], std::to_string(OK)) << "the load without a failure took the file";
    EXPECT_GT(refused, 0u) << "no failure refused the file";

    // One error record for each refused load, naming the certificate whose
    // parse ran out of memory.
    std::vector<std::string> reasons;
    for (int waited = 0; waited <= kRecordWaitMs; waited += 20) {
        const std::vector<std::string> records = m_rig->log().records();
        reasons.clear();
        for (size_t i = from; i < records.size(); ++i) {
            const size_t at = records[i].find("settings file /etc/kvz/m7081/library.keys refused");
            if (at == std::string::npos) continue;
            m7081test::SyslogRecord parsed;
            ASSERT_TRUE(m7081test::ParseSyslogRecord(records[i], &parsed)) << records[i];
            reasons.push_back(parsed.message.substr(parsed.message.find("settings file ")));
        }
        if (reasons.size() >= refused) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_EQ(reasons.size(), refused);
    for (const std::string& reason : reasons) EXPECT_TRUE(isCertificateParseRefusal(reason)) << reason;
}

// The same for the allocations OpenSSL makes: a certificate that cannot be
// parsed for want of memory, or an OpenSSL that could not set itself up, is
// refused as no memory to parse the certificate of its line, not as a bad
// certificate. OpenSSL allocates in stretches of a dozen or more that each
// take one path. At the first use it allocates thousands of times, most of
// them setting itself up, once a process: fresh processes fail every 97th of
// those allocations, which meets each stretch of the set-up as long as that
// (creating its default context, its first fetches), and connect nothing.
// Its parse of the certificates, some two thousand allocations at every
// load, fails at every eleventh allocation, which meets each of the parse's
// stretches, in loads one after another in one process: a fresh process
// costs as much as some twenty loads.
TEST_F(librarySettingsTest, NoMemoryInOpenSslTakesTheFileWholeOrRefusesIt) {
    checkEachFailedAllocation("fail-each-openssl-allocation", 97, false, &isCertificateParseRefusal);
    checkEachFailedLoad(11);
}

// A COS type no transport carries is answered as such before a refused
// settings file is: it could never reach a device. Nothing is sent either way.
TEST_F(librarySettingsTest, RefusedFileAnswersAnUnknownCOSTypeFirst) {
    writeSettings("module_public_key = " + m_otherKey + "\n", 0640);
    const struct {
        const char* cosType;
        uint32_t answer;
    } cases[] = {{"2", DEV_TYPE_UNSUPPORT}, {"209", DEV_TYPE_UNSUPPORT}, {"43", PERMISSION_INVALID}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.cosType);
        const auto values = probe({"connect", c.cosType});
        ASSERT_EQ(values.count("connect"), 1u);
        EXPECT_EQ(values.find("connect")->second, std::to_string(c.answer));
        EXPECT_EQ(values.find("connections")->second, "0");
        EXPECT_EQ(values.find("received")->second, "0");
    }
}

// A missing file keeps the development values: the library connects, and
// the daemon starts and names them (DaemonNamesTheDevelopmentValuesAtStart).
TEST_F(librarySettingsTest, MissingFileLeavesTheDevelopmentValues) {
    const auto connected = probe({"connect"});
    ASSERT_EQ(connected.count("connect"), 1u);
    EXPECT_EQ(connected.find("connect")->second, std::to_string(OK));
    EXPECT_EQ(connected.find("connections")->second, "1");
    EXPECT_EQ(connected.find("received")->second, "1");
    const auto values = probe({"show"});
    ASSERT_EQ(values.count("development"), 1u);
    EXPECT_EQ(split(values.find("development")->second, ',').size(), std::size(kAllNames));
}

// With both files present only the newer is read, also for the settings it
// leaves out, and a warning says the old one is ignored.
TEST_F(librarySettingsTest, BothFilesPresentTheOldOneIsIgnored) {
    const std::string root = keyText("ewallet-other-root.modulus.hex");
    ASSERT_EQ(root.size(), 256u);
    writeSettings("module_public_key = " + m_otherKey + "\n");
    writeFile(m_rig->configDir() + "/disk-channel.keys", "ewallet_root_modulus = " + root + "\n");
    const auto values = probe({"show"});
    ASSERT_EQ(values.count("module_public_key"), 1u);
    EXPECT_EQ(values.find("module_public_key")->second, m_otherKey);
    EXPECT_NE(values.find("ewallet_root_modulus")->second, root);
    const std::string development = values.find("development")->second;
    EXPECT_NE(development.find("ewallet_root_modulus"), std::string::npos) << development;
    const std::string record =
        waitForRecord(0, {"settings file /etc/kvz/m7081/disk-channel.keys ignored", "library.keys"});
    ASSERT_FALSE(record.empty()) << "no warning";
    m7081test::SyslogRecord parsed;
    ASSERT_TRUE(m7081test::ParseSyslogRecord(record, &parsed));
    EXPECT_EQ(parsed.priority & 7, LOG_WARNING);
}

}  // namespace
}  // namespace e2e
