// The line-fault tests run under umockdev's preload, which shows them the
// emulated serial ports and USB readers of their testbeds as /dev and /sys.
#include <gtest/gtest.h>

#include "sim/tty/UnderPreload.h"

int main(int argc, char** argv) {
    simtty::runUnderPreload(argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
