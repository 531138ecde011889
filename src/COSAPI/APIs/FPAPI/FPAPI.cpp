/*
 * Gives the fingerprint family its default answers and the record helpers that need no device. The
 * device operations ignore their arguments and return NOT_SUPPORTED, leaving outputs as the caller
 * set them. The exception is isFPRecordsEqual, which compares two host records through
 * isFPRecordsIdentical. findDiff uses the same comparison to pick out the records of one list that
 * another lacks, and storeIndexRecord resets a record to hold an index.
 */
#include "APIs/FPAPI/FPAPI.h"

#include <cstring>

uint32_t FPAPI::enrollFP(void*, const _cosDeviceContext*, const _COSAPI_EnrollFPMessage*) {
    return NOT_SUPPORTED;
}

uint32_t FPAPI::getEnrollFPState(void*, const _cosDeviceContext*, const _COSAPI_GetFPStatusParam*, _COSAPI_FPRecord*) {
    return NOT_SUPPORTED;
}

uint32_t FPAPI::verifyFP(void*, const _cosDeviceContext*, const _COSAPI_VerifyFPMessage*) {
    return NOT_SUPPORTED;
}

// This overload takes a 16-bit number in place of the message structure; both forms refuse alike,
// so a kind that supports verification has two entry points to consider.
uint32_t FPAPI::verifyFP(void*, const _cosDeviceContext*, uint16_t) {
    return NOT_SUPPORTED;
}

uint32_t FPAPI::getVerifyFPState(void*, const _cosDeviceContext*, const _COSAPI_GetFPStatusParam*,
                                 _COSAPI_VerifyFPResult*, size_t*) {
    return NOT_SUPPORTED;
}

uint32_t FPAPI::abortFP(void*, const _cosDeviceContext*) {
    return NOT_SUPPORTED;
}

uint32_t FPAPI::calibrateFP(void*, const _cosDeviceContext*) {
    return NOT_SUPPORTED;
}

// The count is not set to zero, so a caller must test the return code and not take this answer for
// an empty list.
uint32_t FPAPI::getFPList(void*, const _cosDeviceContext*, _COSAPI_FPRecord*, size_t*) {
    return NOT_SUPPORTED;
}

uint32_t FPAPI::getFPListBios(void*, const _cosDeviceContext*, _COSAPI_FPRecord*, size_t*) {
    return NOT_SUPPORTED;
}

uint32_t FPAPI::deleteFP(void*, const _cosDeviceContext*, const _COSAPI_FPRecord*, size_t) {
    return NOT_SUPPORTED;
}

uint32_t FPAPI::getEnrollFPData(void*, const _cosDeviceContext*, uint8_t*, size_t*) {
    return NOT_SUPPORTED;
}

uint32_t FPAPI::getEnrollFPModule(void*, const _cosDeviceContext*, uint8_t*, size_t*) {
    return NOT_SUPPORTED;
}

uint32_t FPAPI::importFPData(void*, const _cosDeviceContext*, const uint8_t*, size_t) {
    return NOT_SUPPORTED;
}

uint32_t FPAPI::importFPModule(void*, const _cosDeviceContext*, const uint8_t*, size_t) {
    return NOT_SUPPORTED;
}

uint32_t FPAPI::enrollImage(void*, const _cosDeviceContext*) {
    return NOT_SUPPORTED;
}

uint32_t FPAPI::getSensorImage(void*, const _cosDeviceContext*, uint8_t, uint8_t*, size_t*) {
    return NOT_SUPPORTED;
}

uint32_t FPAPI::writeFPName(void*, const _cosDeviceContext*, const _COSAPI_FPRecord*, const char*) {
    return NOT_SUPPORTED;
}

uint32_t FPAPI::readFPName(void*, const _cosDeviceContext*, const _COSAPI_FPRecord*, char*, size_t*) {
    return NOT_SUPPORTED;
}

// Works without a device because both records are already in host memory; the handle and settings
// are ignored.
uint32_t FPAPI::isFPRecordsEqual(void*, const _cosDeviceContext*, const _COSAPI_FPRecord* a,
                                 const _COSAPI_FPRecord* b) {
    return isFPRecordsIdentical(a, b);
}

uint32_t FPAPI::getFPVerifyState(void*, const _cosDeviceContext*, const _COSAPI_FPRecord*, uint8_t*) {
    return NOT_SUPPORTED;
}

uint32_t FPAPI::setFPSensorParam(void*, const _cosDeviceContext*, const _COSAPI_FPSensorParam*) {
    return NOT_SUPPORTED;
}

uint32_t FPAPI::getFPSensorParam(void*, const _cosDeviceContext*, _COSAPI_FPSensorParam*) {
    return NOT_SUPPORTED;
}

uint32_t FPAPI::get_cert_sizes(void*, const _cosDeviceContext*, size_t*, size_t*, size_t*) {
    return NOT_SUPPORTED;
}

// The output pointer is not set to null, so after this answer it holds whatever the caller put
// there and must not be followed on that basis.
uint32_t FPAPI::connect_secure(void*, const _cosDeviceContext*, const _COSAPI_SDCP_Handshake_Host*,
                               _COSAPI_SDCP_Handshake_Device**) {
    return NOT_SUPPORTED;
}

uint32_t FPAPI::reconnect_secure(void*, const _cosDeviceContext*, const _COSAPI_SDCP_Reconnect_Host*,
                                 _COSAPI_SDCP_Reconnect_Device**) {
    return NOT_SUPPORTED;
}

uint32_t FPAPI::enroll_begin(void*, const _cosDeviceContext*, _COSAPI_DATA_BLOB**) {
    return NOT_SUPPORTED;
}

uint32_t FPAPI::enroll_commit(void*, const _cosDeviceContext*, const _COSAPI_DATA_BLOB*) {
    return NOT_SUPPORTED;
}

uint32_t FPAPI::enroll_discard(void*, const _cosDeviceContext*) {
    return NOT_SUPPORTED;
}

uint32_t FPAPI::identify_confirm(void*, const _cosDeviceContext*, const _COSAPI_DATA_BLOB*, _COSAPI_DATA_BLOB**,
                                 _COSAPI_DATA_BLOB**) {
    return NOT_SUPPORTED;
}

uint32_t FPAPI::get_secure_fp_list(void*, const _cosDeviceContext*, _COSAPI_SDCP_SecureFingerType,
                                   _COSAPI_FPRecord*, size_t*) {
    return NOT_SUPPORTED;
}

uint32_t FPAPI::set_cert_protect(void*, const _cosDeviceContext*, bool) {
    return NOT_SUPPORTED;
}

// The old content is released before the record is set up again, so the record must be in a state
// COSAPI_FreeFPRecord accepts. If the release fails, the index is not stored.
uint32_t FPAPI::storeIndexRecord(_COSAPI_FPRecord* record, uint64_t index) {
    const uint32_t rc = COSAPI_FreeFPRecord(record);
    if (rc != OK) return rc;
    return COSAPI_InitFPRecord_Index(record, static_cast<size_t>(index));
}

// Gives three kinds of answer: OK for equal, DEV_FP_COMMON_ERROR for comparable but different, and
// ARGUMENTBAD for a pair that cannot be compared, which includes records of different types. Index
// 5 against index 6 is therefore a difference, while an index against a data record is a bad
// argument.
uint32_t FPAPI::isFPRecordsIdentical(const _COSAPI_FPRecord* a, const _COSAPI_FPRecord* b) {
    if (a == nullptr || b == nullptr || a->type != b->type) {
        return ARGUMENTBAD;
    }
    switch (a->type) {
        case kFPRecordIndex:
            return a->index == b->index ? OK : DEV_FP_COMMON_ERROR;
        case kFPRecordData:
            if (a->length != b->length) {
                return DEV_FP_COMMON_ERROR;
            }
            // Two empty data records are equal whatever their pointers, so this comes before the
            // null test, which would refuse them.
            if (a->length == 0) {
                return OK;
            }
            // A data record that claims bytes but holds none cannot be compared.
            if (a->data == nullptr || b->data == nullptr) {
                return ARGUMENTBAD;
            }
            return std::memcmp(a->data, b->data, a->length) == 0 ? OK : DEV_FP_COMMON_ERROR;
        default:
            return ARGUMENTBAD;
    }
}

// Collects the records of a that have no identical record in b, keeping their order and any
// duplicates. On entry *count is the room in out, and on return the number found. With a holding
// indexes 1, 2, 3 and b holding 2, the result is 1 and 3. A null out only counts, and the room is
// then ignored.
uint32_t FPAPI::findDiff(const _COSAPI_FPRecord* a, size_t countA, const _COSAPI_FPRecord* b, size_t countB,
                         _COSAPI_FPRecord* out, size_t* count) {
    if (count == nullptr || a == nullptr || (countB > 0 && b == nullptr)) {
        return ARGUMENTBAD;
    }
    // An empty a has no differences, but its pointer must still be non-null to get here; b may be
    // null when countB is 0.
    if (countA == 0) {
        *count = 0;
        return OK;
    }
    // Saved now because the same variable receives the result at the end.
    const size_t capacity = *count;
    size_t found = 0;
    bool overflow = false;
    for (size_t i = 0; i < countA; ++i) {
        bool inB = false;
        for (size_t j = 0; j < countB && !inB; ++j) {
            // Anything but OK counts as no match, so a pair of different types, or one that cannot
            // be compared, leaves the record in the difference instead of ending the search.
            inB = isFPRecordsIdentical(&a[i], &b[j]) == OK;
        }
        if (inB) {
            continue;
        }
        if (out != nullptr) {
            if (found < capacity) {
                uint32_t rc = COSAPI_CopyFPRecord(&out[found], &a[i]);
                if (rc != OK) {
                    // Leaves early with *count still holding the capacity, so it does not tell how
                    // many records were already copied into out.
                    return rc;
                }
            } else {
                // The search goes on after the room runs out, so *count ends as the full size
                // needed. With two differences and room for one, the first is copied, *count
                // becomes 2 and the answer is BUFFER_TOO_SMALL.
                overflow = true;
            }
        }
        ++found;
    }
    *count = found;
    return overflow ? BUFFER_TOO_SMALL : OK;
}
