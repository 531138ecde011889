/*
 * Registers the core; FPDiskCoreOf builds the Type2 family objects.
 */
#include "Cores/FPDiskType2Core.h"

#include "COSFactory.h"

namespace {
const CoreRegistrar kRegistrar(CoreKind::FPDiskType2Core, COSFactory::makeCore<FPDiskType2Core>);
}  // namespace
