// The test program keeps its temporary files in a folder of its own in
// TMPDIR (see e2eMain.cpp): a TMPDIR that names no folder is said, and ends
// the run at once.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "support/ChildProcess.h"

extern char** environ;

namespace {

// Runs the test program with `tmpdir` as its TMPDIR, which names no folder:
// it says why it cannot run, and ends with 1 at once.
void runWithATmpdirThatIsNoFolder(const std::string& tmpdir, const char* why) {
    int err[2];
    ASSERT_EQ(pipe2(err, O_CLOEXEC), 0);
    const int quiet = open("/dev/null", O_WRONLY | O_CLOEXEC);
    ASSERT_GE(quiet, 0);
    m7081test::ChildPlan plan;
    plan.argv = {"/proc/self/exe", "--gtest_list_tests"};
    for (char** e = environ; *e != nullptr; ++e) {
        if (std::strncmp(*e, "TMPDIR=", 7) != 0) plan.env.emplace_back(*e);
    }
    plan.env.push_back("TMPDIR=" + tmpdir);
    plan.descriptors = {{quiet, 1}, {err[1], 2}};
    const pid_t child = m7081test::StartChild(plan);
    close(quiet);
    close(err[1]);
    std::string said;
    char buffer[4096];
    for (ssize_t n = 0; child > 0 && (n = read(err[0], buffer, sizeof buffer)) > 0;) {
        said.append(buffer, static_cast<size_t>(n));
    }
    close(err[0]);
    ASSERT_GT(child, 0);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0)
                                   << "; it said: " << said;
    EXPECT_EQ(WEXITSTATUS(status), 1) << said;
    EXPECT_NE(said.find("TMPDIR"), std::string::npos) << said;
    EXPECT_NE(said.find(tmpdir), std::string::npos) << said;
    EXPECT_NE(said.find(why), std::string::npos) << said;
}

TEST(temporaryFiles, ATmpdirThatNamesNoFolderIsSaidInsteadOfAborting) {
    const std::string folder = std::filesystem::temp_directory_path().string();
    const std::string file = folder + "/a-file";
    std::ofstream(file) << "not a folder";
    const struct {
        std::string tmpdir;
        const char* why;
    } rows[] = {{folder + "/no-such-folder", "No such file or directory"}, {file, "Not a directory"}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.tmpdir);
        runWithATmpdirThatIsNoFolder(row.tmpdir, row.why);
    }
    std::filesystem::remove(file);
}

}  // namespace
