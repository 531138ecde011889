/*
 * Routes the clearing and loader-switch slots to the shared serial operations; toLoader ignores
 * its two values and passes only the tag.
 */
#include "APIs/DevAPI/DevAPI_SerialMOH80FPModulePure.h"

uint32_t DevAPI_SerialMOH80FPModulePure::clearCOS(void* handle, const _cosDeviceContext* settings) {
    return clearUserCOS(handle, settings);
}

uint32_t DevAPI_SerialMOH80FPModulePure::toLoader(void* handle, const _cosDeviceContext* settings, uintptr_t,
                                                  uintptr_t, int tag) {
    return runToLoader(handle, settings, tag);
}
