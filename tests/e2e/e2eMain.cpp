// The daemon tests run under umockdev's preload, so that the emulated
// devices of their testbeds exist for them and for the daemons they start.
#include <gtest/gtest.h>

#include "sim/tty/UnderPreload.h"

int main(int argc, char** argv) {
    simtty::runUnderPreload(argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
