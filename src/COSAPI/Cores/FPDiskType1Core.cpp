/*
 * Registers the core; FPDiskCoreOf builds the Type1 family objects.
 */
#include "Cores/FPDiskType1Core.h"

#include "COSFactory.h"

namespace {
const CoreRegistrar kRegistrar(CoreKind::FPDiskType1Core, COSFactory::makeCore<FPDiskType1Core>);
}  // namespace
