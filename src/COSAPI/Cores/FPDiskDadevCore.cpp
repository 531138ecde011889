/*
 * Registers the core; its exchange and family getters come from FPDiskCoreOf.
 */
#include "Cores/FPDiskDadevCore.h"

#include "COSFactory.h"

namespace {
const CoreRegistrar kRegistrar(CoreKind::FPDiskDadevCore, COSFactory::makeCore<FPDiskDadevCore>);
}  // namespace
