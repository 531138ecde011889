// Helpers of the library interface that are not part of it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "COSAPI.h"

extern "C" {

// A new context holding the handle and the device's COSInstance, built by the
// factory for the COS type. On failure *out is null.
uint32_t COSAPI_Inner_InitContext(_COSAPIContext** out, void* handle, _COSAPI_COSTYPE cosType);
// Releases the context and its COSInstance; the transport is not touched.
uint32_t COSAPI_Inner_FreeContext(_COSAPIContext* ctx);

// True for the device types of the secure disks.
bool COSAPI_Inner_IsDiskDevice(_DEV_DEVTYPE devType);
// Splits text "&" A "&" text "&" B "&" N text "#" C into A, B, C and N.
uint32_t COSAPI_Inner_GetDiskSeperateNames(const char* name, char* partA, size_t capA, char* partB, size_t capB,
                                           char* partC, size_t capC, size_t* number);
// same: A, B and C of both names are equal; newer: also the old number is
// below the new one.
uint32_t ZQ_COSAPI_Inner_IsDiskNameNeedUpdate(const char* oldName, const char* newName, uint8_t* same,
                                              uint8_t* newer);

}  // extern "C"
