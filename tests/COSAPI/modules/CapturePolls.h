// How the module tests poll a capture through the library interface until
// it ends, as a caller's worker does, with a bound on the polls.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "COSAPI.h"

namespace capture {

// The intermediate states of an enrolment or verification.
inline bool IsCaptureState(uint32_t rc) {
    switch (rc) {
        case DEV_WAITING:
        case DEV_FP_GOOD_FINGER:
        case DEV_FP_NO_FINGER:
        case DEV_FP_NOT_FULL_FINGER:
        case DEV_FP_BAD_IMAGE:
        case DEV_FP_REDUNDANT:
        case DEV_FP_WAIT_FINGEROFF:
            return true;
        default:
            return false;
    }
}

// Polls the enrolment until it ends; the states seen on the way.
// DEV_TIMEOUT after maxPolls polls.
inline uint32_t FinishEnroll(_COSAPIContext* ctx, const _cosDeviceContext* settings, _COSAPI_FPRecord* out,
                             std::vector<uint32_t>* states, int maxPolls) {
    for (int i = 0; i < maxPolls; ++i) {
        const uint32_t rc = COSAPI_GetEnrollFPState(ctx, settings, out);
        if (!IsCaptureState(rc)) return rc;
        states->push_back(rc);
    }
    return DEV_TIMEOUT;
}

// Polls the verification until it ends; DEV_TIMEOUT after maxPolls polls.
inline uint32_t FinishVerify(_COSAPIContext* ctx, const _cosDeviceContext* settings, _COSAPI_VerifyFPResult* result,
                             size_t* count, int maxPolls) {
    for (int i = 0; i < maxPolls; ++i) {
        const uint32_t rc = COSAPI_GetVerifyFPState(ctx, settings, result, count);
        if (!IsCaptureState(rc)) return rc;
    }
    return DEV_TIMEOUT;
}

}  // namespace capture
