/*
 * Translates the status codes reported by the device's workers into bus signals. A
 * finger_*_callback passes its code through one of three constant tables, which decide whether
 * anything is sent, the signal's code and its JSON message. report() then hands the result to the
 * matching on_emit_* function, which logs it and sends it through g_skeleton. The tables are
 * read-only, so g_skeleton is the only changing state the steps share, and it is tested on each
 * emission.
 */
#include "qzv_status.h"

#include <cstdio>

#include "COSCommon.h"
#include "qzv_service.h"
#include "serviceTrace.h"

namespace {

constexpr size_t kMsgBytes = 128;

enum class msgKind { none, subcode, progress };

// One row of a code table; the last row of each table (code 0 with
// `anyOther`) stands for every code the table does not name.
struct statusRow {
    uint32_t libraryCode;
    bool emit;
    int32_t signalCode;
    msgKind msg;
    int32_t subcode;
};

// The only row in the three tables with emit false is DEV_FP_NO_FINGER here; the same code during
// a verification does produce a signal, 3 with subcode 1.
constexpr statusRow kEnrollRows[] = {
    {0, true, 0, msgKind::none, 0},
    {COMMUNICATE_FAIL, true, 4, msgKind::none, 0},
    {DEV_FP_NO_FINGER, false, 0, msgKind::none, 0},
    {DEV_FP_NOT_FULL_FINGER, true, 3, msgKind::subcode, 5},
    {DEV_FP_BAD_IMAGE, true, 3, msgKind::subcode, 2},
    {DEV_FP_REDUNDANT, true, 3, msgKind::subcode, 3},
    {DEV_FP_GOOD_FINGER, true, 2, msgKind::progress, 0},
    {DEV_FP_NOT_FULL_FINGER_ACCEPT, true, 3, msgKind::subcode, 5},
    {DEV_FP_SIMILAR, true, 3, msgKind::subcode, 3},
    {DEV_STORAGE_FULL, true, 1, msgKind::subcode, 4},
    {DEV_OP_CANCEL, true, 1, msgKind::subcode, 3},
    {FILE_EXISTS, true, 1, msgKind::subcode, 2},
};
// The libraryCode of a fallback row is never compared, so its 0 does not clash with success, which
// the first row of the table matches.
constexpr statusRow kEnrollOther = {0, true, 1, msgKind::subcode, 1};

constexpr statusRow kVerifyRows[] = {
    {0, true, 0, msgKind::none, 0},
    {DEV_FP_COMMON_ERROR, true, 1, msgKind::none, 0},
    {DEV_FP_NO_FINGER, true, 3, msgKind::subcode, 1},
    {DEV_FP_BAD_IMAGE, true, 3, msgKind::subcode, 1},
    {DEV_FP_NOT_FULL_FINGER, true, 3, msgKind::subcode, 2},
    {DEV_FP_REDUNDANT, true, 3, msgKind::subcode, 2},
    {DEV_FP_NOT_FULL_FINGER_ACCEPT, true, 3, msgKind::subcode, 2},
    {COMMUNICATE_FAIL, true, 4, msgKind::none, 0},
};
constexpr statusRow kVerifyOther = {0, true, 2, msgKind::subcode, 1};

constexpr statusRow kResetRows[] = {
    {0, true, 0, msgKind::none, 0},
    {COMMUNICATE_FAIL, true, 3, msgKind::none, 0},
};
constexpr statusRow kResetOther = {0, true, 1, msgKind::subcode, 1};

// Scans the rows in order and takes the first match, else `other`. For example, enrolment code
// DEV_FP_GOOD_FINGER with extra 40 gives signal code 2 and {"progress": 40}, while
// DEV_STORAGE_FULL gives code 1 and {"subcode": 4}.
template <size_t N>
qzvStatusSignal lookUp(const statusRow (&rows)[N], const statusRow& other, uint32_t code, uintptr_t extra) {
    const statusRow* row = &other;
    for (const statusRow& candidate : rows) {
        if (candidate.libraryCode == code) {
            row = &candidate;
            break;
        }
    }
    char msg[kMsgBytes] = {};
    if (row->msg == msgKind::subcode) {
        std::snprintf(msg, sizeof(msg), "{\"subcode\": %d}", row->subcode);
    } else if (row->msg == msgKind::progress) {
        std::snprintf(msg, sizeof(msg), "{\"progress\": %zd}", static_cast<size_t>(extra));
    }
    // The std::string member copies the text, so the result does not point into the local buffer.
    // With msgKind::none the zeroed buffer yields an empty string.
    return {row->emit, row->signalCode, msg};
}

using emitFunction = void (*)(const char*, int32_t, const char*);

// Returns 1 whether or not a signal was sent. A null userId is replaced by an empty string because
// the emitters format it with %s.
int32_t report(const char* function, const qzvStatusSignal& status, const char* userId, emitFunction emit) {
    serviceTrace trace(__FILE__, function, __LINE__);
    if (status.emit) emit(userId != nullptr ? userId : "", status.code, status.msg.c_str());
    return 1;
}

// Logs the signal and sends it on the exported object.
template <typename Send>
void emitSignal(const char* function, const char* userId, int32_t code, const char* msg, Send send) {
    serviceTrace trace(__FILE__, function, __LINE__);
    // Logged before the skeleton is tested, so the line appears even when the signal cannot be
    // sent.
    SERVICE_LOG(4, "userId: %s, code: %d, msg: %s", userId, code, msg);
    if (g_skeleton != nullptr) send(g_skeleton, userId, code, msg);
}

}  // namespace

qzvStatusSignal qzvEnrollStatus(uint32_t code, uintptr_t extra) {
    return lookUp(kEnrollRows, kEnrollOther, code, extra);
}

qzvStatusSignal qzvVerifyStatus(uint32_t code) { return lookUp(kVerifyRows, kVerifyOther, code, 0); }

qzvStatusSignal qzvResetStatus(uint32_t code) { return lookUp(kResetRows, kResetOther, code, 0); }

int32_t finger_enroll_callback(int32_t code, const char* userId, void* extra) {
    // `extra` carries a number in the pointer itself and is never dereferenced. The cast to
    // unsigned lets codes with the top bit set, such as 0x80000044, match the table's uint32_t
    // column.
    return report(__func__, qzvEnrollStatus(static_cast<uint32_t>(code), reinterpret_cast<uintptr_t>(extra)),
                  userId, on_emit_enroll_status_changed);
}

int32_t finger_verify_callback(int32_t code, const char* userId, void*) {
    return report(__func__, qzvVerifyStatus(static_cast<uint32_t>(code)), userId, on_emit_verify_status_changed);
}

int32_t finger_reset_callback(int32_t code, const char* userId, void*) {
    return report(__func__, qzvResetStatus(static_cast<uint32_t>(code)), userId, on_emit_reset_status);
}

void on_emit_enroll_status_changed(const char* userId, int32_t code, const char* msg) {
    emitSignal(__func__, userId, code, msg, qzv_service_fprint_emit_enroll_status_changed);
}

void on_emit_verify_status_changed(const char* userId, int32_t code, const char* msg) {
    emitSignal(__func__, userId, code, msg, qzv_service_fprint_emit_verify_status_changed);
}

void on_emit_reset_status(const char* userId, int32_t code, const char* msg) {
    emitSignal(__func__, userId, code, msg, qzv_service_fprint_emit_reset_status);
}
