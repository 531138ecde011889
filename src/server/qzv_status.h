// The three status callbacks the device's workers call, and the signals they
// emit: enrollStatusChanged, verifyStatusChanged and resetStatus.
#pragma once

#include <cstdint>
#include <string>

// What one signal carries besides the user identifier.
struct qzvStatusSignal {
    bool emit;         // false: nothing is sent for this code
    int32_t code;      // the signal's code
    std::string msg;   // empty, or a one-member JSON object
};

// The signal an enrolment, verification or reset report turns into. `extra`
// is the progress in percent with DEV_FP_GOOD_FINGER during an enrolment.
qzvStatusSignal qzvEnrollStatus(uint32_t code, uintptr_t extra);
qzvStatusSignal qzvVerifyStatus(uint32_t code);
qzvStatusSignal qzvResetStatus(uint32_t code);

// Status callbacks handed to the device's start operations; they run on the
// worker thread and always return 1.
int32_t finger_enroll_callback(int32_t code, const char* userId, void* extra);
int32_t finger_verify_callback(int32_t code, const char* userId, void* extra);
int32_t finger_reset_callback(int32_t code, const char* userId, void* extra);

// Emit one signal on the exported bus object; lost when none is exported.
void on_emit_enroll_status_changed(const char* userId, int32_t code, const char* msg);
void on_emit_verify_status_changed(const char* userId, int32_t code, const char* msg);
void on_emit_reset_status(const char* userId, int32_t code, const char* msg);
