/*
 * Forwards to the kit's start code, passing argv through unchanged.
 */
#include "UnderPreload.h"

#include "sim/start/KitStart.h"

namespace simtty {

void runUnderPreload(char** argv) { simstart::RunUnderPreload(argv); }

}  // namespace simtty
