/*
 * Registers the core; FPDiskCoreOf builds the Type3 family objects.
 */
#include "Cores/FPDiskType3Core.h"

#include "COSFactory.h"

namespace {
const CoreRegistrar kRegistrar(CoreKind::FPDiskType3Core, COSFactory::makeCore<FPDiskType3Core>);
}  // namespace
