// The daemon tests run under umockdev's preload, so that the emulated
// devices of their testbeds exist for them and for the daemons they start.
// Their temporary files (the rigs' folders, the testbeds') go into a folder
// of the process's own, removed once it has ended, however it ended: the
// emulated-device kits' start-up step makes it before main
// (sim/start/KitStart.h); without one (a TMPDIR that names no folder)
// nothing runs.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "rigLifetime.h"
#include "sim/start/KitStart.h"
#include "sim/tty/UnderPreload.h"

int main(int argc, char** argv) {
    simtty::runUnderPreload(argv);
    if (const std::string& why = simstart::TemporaryFolderProblem(); !why.empty()) {
        std::fprintf(stderr, "%s: no folder of its own for temporary files: %s\n", argv[0], why.c_str());
        return 1;
    }
    if (argc == 2 && std::strcmp(argv[1], e2e::kHoldRigFlag) == 0) return e2e::holdRigUntilKilled();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
