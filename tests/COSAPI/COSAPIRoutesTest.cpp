/*
 * Checks that the public entry points pass a call on to the right family object with the arguments
 * unchanged. Test doubles write each call into the global g_call and answer with g_result. A table
 * holds one row per entry, with a lambda that makes the call and the operation and argument text
 * expected, and several tests run the whole table against differently equipped contexts. Both
 * globals must be set anew before a call whose record is checked. Further tests cover the device
 * information record, the defaults of the interfaces, and fingerprint deletion on the factory's
 * own cores.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <sstream>
#include <string>
#include <type_traits>
#include <vector>

#include "COSAPI.h"
#include "COSFactory.h"
#include "COSInstance.h"

namespace {

// What the last family operation was called with.
struct Call {
    // Lets a test tell no call from one call, and one from several.
    int count = 0;
    std::string operation;
    void* handle = nullptr;
    const _cosDeviceContext* settings = nullptr;
    std::string arguments;
};

// Global because the doubles sit inside a COSInstance, where a test reaches them only through the
// interface. It keeps just the last call; count goes on adding up until a test resets it.
Call g_call;
// What the doubles return next. A test chooses it and expects the same value back from the entry
// point.
uint32_t g_result = 0;

// Arguments as text: numbers as numbers, pointers as addresses.
template <class T>
void put(std::ostream& out, T value) {
    // The pointer case is split off at compile time, because the static_cast of the last branch
    // does not compile for pointers.
    if constexpr (std::is_pointer_v<T>) {
        // Cast to a void pointer so that the address is printed. A char or uint8_t pointer would
        // otherwise be streamed as a string, which would read from the made-up addresses in the
        // table.
        out << reinterpret_cast<const void*>(value);
    } else if constexpr (std::is_same_v<T, bool>) {
        // Written as a word, so that a real bool differs from the number 1. The last row passes
        // 0x80 and expects "true".
        out << (value ? "true" : "false");
    } else {
        // Widening makes the text independent of the parameter's type: an int 7 in the table and a
        // uint8_t 7 in the double both give "7". Without it a uint8_t would be printed as a
        // character.
        out << static_cast<unsigned long long>(value);
    }
}

// Puts a space after each argument, so text(7, 5) is "7 5 " and no arguments give an empty string.
// The expected and the recorded text are both made here, so the trailing space cancels out.
template <class... Args>
std::string text(Args... args) {
    std::ostringstream out;
    ((put(out, args), out << ' '), ...);
    return out.str();
}

// Every recorded operation of the doubles ends here. The handle and the settings are kept apart
// from the other arguments, because they come from the test and not from the table row.
template <class... Args>
uint32_t record(const char* operation, void* handle, const _cosDeviceContext* settings, Args... args) {
    ++g_call.count;
    g_call.operation = operation;
    g_call.handle = handle;
    g_call.settings = settings;
    g_call.arguments = text(args...);
    return g_result;
}

// Each override passes its arguments to record in the order of its own parameters, the order in
// which the table rows list them. A swapped argument thus shows up as a different text.
class RecordingDevAPI : public DevAPI {
public:
    using S = const _cosDeviceContext*;
    // Not recorded, as no row of the table leads here.
    uint32_t getSupportedDevInfo(uint32_t*) override { return NOT_SUPPORTED; }
    uint32_t getDeviceInfo(void* h, S s, uint32_t mask, _COSAPI_DevInfo* info) override {
        return record("getDeviceInfo", h, s, mask, info);
    }
    uint32_t formatDevice(void* h, S s, uint8_t o, const uint8_t* d, size_t n) override {
        return record("formatDevice", h, s, o, d, n);
    }
    uint32_t signWithSM2(void* h, S s, const uint8_t* d, size_t n, uint8_t* sig, size_t* sn) override {
        return record("signWithSM2", h, s, d, n, sig, sn);
    }
    uint32_t clearCOS(void* h, S s) override { return record("clearCOS", h, s); }
    uint32_t downloadCOS(void* h, S s, const uint8_t* i, size_t n, COSAPI_ProgressCallback cb, void* cd) override {
        // The callback is recorded by its address. The table casts progress in the same way, so
        // both sides give the same text.
        return record("downloadCOS", h, s, i, n, reinterpret_cast<void*>(cb), cd);
    }
    uint32_t updateCOS(void* h, S s, const uint8_t* i, size_t n, COSAPI_ProgressCallback cb, void* cd,
                       int tag) override {
        // The tag is recorded last. The caller of the entry point does not pass it; the route adds
        // it, and the table row expects COS_TARGET_FPMODULE.
        return record("updateCOS", h, s, i, n, reinterpret_cast<void*>(cb), cd, tag);
    }
    uint32_t toLoader(void* h, S s, uintptr_t a, uintptr_t b, int tag) override {
        return record("toLoader", h, s, a, b, tag);
    }
    uint32_t getChallenge(void* h, S s, uint8_t* o, size_t* n) override { return record("getChallenge", h, s, o, n); }
    uint32_t writeSN(void* h, S s, const uint8_t* d, size_t n) override { return record("writeSN", h, s, d, n); }
    uint32_t switchSerialParameter(void* h, S s, uint32_t baud, uint8_t a, uint8_t b, uint8_t c,
                                   uint8_t d) override {
        return record("switchSerialParameter", h, s, baud, a, b, c, d);
    }
    uint32_t setCommCryptKey(void* h, S s, const uint8_t* k, size_t n) override {
        return record("setCommCryptKey", h, s, k, n);
    }
    uint32_t importCommCryptKey(void* h, S s, const uint8_t* k, size_t n) override {
        return record("importCommCryptKey", h, s, k, n);
    }
    uint32_t sendCommand(void* h, S s, const uint8_t* i, size_t in, uint8_t* o, size_t* on) override {
        return record("sendCommand", h, s, i, in, o, on);
    }
    uint32_t sendCommandEx(void* h, S s, _COSAPI_CMDSET_TYPE t, const uint8_t* i, size_t in, uint8_t* o,
                           size_t* on) override {
        return record("sendCommandEx", h, s, t, i, in, o, on);
    }
    uint32_t shuffle(void* h, S s) override { return record("shuffle", h, s); }
    uint32_t setUSBSelectiveSuspend(void* h, S s, size_t idle) override {
        return record("setUSBSelectiveSuspend", h, s, idle);
    }
};

// Same scheme as RecordingDevAPI. The first argument recorded is the one-byte type, which has a
// different value in each row of this family, so a route with a fixed type would be noticed.
class RecordingAuthAPI : public AuthAPI {
public:
    using S = const _cosDeviceContext*;
    uint32_t initPIN(void* h, S s, uint8_t t, const uint8_t* p, size_t n) override {
        return record("initPIN", h, s, t, p, n);
    }
    uint32_t verifyPIN(void* h, S s, uint8_t t, const uint8_t* p, size_t n) override {
        return record("verifyPIN", h, s, t, p, n);
    }
    uint32_t changePIN(void* h, S s, uint8_t t, const uint8_t* o, size_t on, const uint8_t* p, size_t pn) override {
        return record("changePIN", h, s, t, o, on, p, pn);
    }
    uint32_t getRetryCount(void* h, S s, uint8_t t, size_t* c) override { return record("getRetryCount", h, s, t, c); }
    uint32_t getPINInitState(void* h, S s, uint8_t t, uint8_t* st) override {
        return record("getPINInitState", h, s, t, st);
    }
    uint32_t clearPINState(void* h, S s, uint8_t t) override { return record("clearPINState", h, s, t); }
    uint32_t getPINVerifyState(void* h, S s, uint8_t t, uint8_t* st) override {
        return record("getPINVerifyState", h, s, t, st);
    }
};

// Same scheme again for the fingerprint operations, including those the SDCP entries lead to.
class RecordingFPAPI : public FPAPI {
public:
    using S = const _cosDeviceContext*;
    uint32_t enrollFP(void* h, S s, const _COSAPI_EnrollFPMessage* m) override { return record("enrollFP", h, s, m); }
    // Two entries end here. The operation name is the same for both, and only the first recorded
    // argument, a parameter block or null, tells them apart.
    uint32_t getEnrollFPState(void* h, S s, const _COSAPI_GetFPStatusParam* p, _COSAPI_FPRecord* r) override {
        return record("getEnrollFPState", h, s, p, r);
    }
    // The two overloads get different labels, since the method name alone would not show which one
    // a route chose. The table expects the message form.
    uint32_t verifyFP(void* h, S s, const _COSAPI_VerifyFPMessage* m) override {
        return record("verifyFP(message)", h, s, m);
    }
    uint32_t verifyFP(void* h, S s, uint16_t v) override { return record("verifyFP(value)", h, s, v); }
    // Reached from two entries as well, with the status parameter given or null.
    uint32_t getVerifyFPState(void* h, S s, const _COSAPI_GetFPStatusParam* p, _COSAPI_VerifyFPResult* r,
                              size_t* c) override {
        return record("getVerifyFPState", h, s, p, r, c);
    }
    uint32_t abortFP(void* h, S s) override { return record("abortFP", h, s); }
    uint32_t calibrateFP(void* h, S s) override { return record("calibrateFP", h, s); }
    uint32_t getFPList(void* h, S s, _COSAPI_FPRecord* r, size_t* c) override {
        return record("getFPList", h, s, r, c);
    }
    uint32_t getFPListBios(void* h, S s, _COSAPI_FPRecord* r, size_t* c) override {
        return record("getFPListBios", h, s, r, c);
    }
    uint32_t deleteFP(void* h, S s, const _COSAPI_FPRecord* r, size_t c) override {
        return record("deleteFP", h, s, r, c);
    }
    uint32_t getEnrollFPData(void* h, S s, uint8_t* o, size_t* n) override {
        return record("getEnrollFPData", h, s, o, n);
    }
    uint32_t getEnrollFPModule(void* h, S s, uint8_t* o, size_t* n) override {
        return record("getEnrollFPModule", h, s, o, n);
    }
    uint32_t importFPData(void* h, S s, const uint8_t* d, size_t n) override {
        return record("importFPData", h, s, d, n);
    }
    uint32_t importFPModule(void* h, S s, const uint8_t* d, size_t n) override {
        return record("importFPModule", h, s, d, n);
    }
    uint32_t enrollImage(void* h, S s) override { return record("enrollImage", h, s); }
    uint32_t getSensorImage(void* h, S s, uint8_t t, uint8_t* o, size_t* n) override {
        return record("getSensorImage", h, s, t, o, n);
    }
    uint32_t writeFPName(void* h, S s, const _COSAPI_FPRecord* r, const char* n) override {
        return record("writeFPName", h, s, r, n);
    }
    uint32_t readFPName(void* h, S s, const _COSAPI_FPRecord* r, char* n, size_t* l) override {
        return record("readFPName", h, s, r, n, l);
    }
    uint32_t isFPRecordsEqual(void* h, S s, const _COSAPI_FPRecord* a, const _COSAPI_FPRecord* b) override {
        return record("isFPRecordsEqual", h, s, a, b);
    }
    uint32_t getFPVerifyState(void* h, S s, const _COSAPI_FPRecord* r, uint8_t* st) override {
        return record("getFPVerifyState", h, s, r, st);
    }
    uint32_t setFPSensorParam(void* h, S s, const _COSAPI_FPSensorParam* p) override {
        return record("setFPSensorParam", h, s, p);
    }
    uint32_t getFPSensorParam(void* h, S s, _COSAPI_FPSensorParam* p) override {
        return record("getFPSensorParam", h, s, p);
    }
    uint32_t get_cert_sizes(void* h, S s, size_t* a, size_t* b, size_t* c) override {
        return record("get_cert_sizes", h, s, a, b, c);
    }
    uint32_t connect_secure(void* h, S s, const _COSAPI_SDCP_Handshake_Host* host,
                            _COSAPI_SDCP_Handshake_Device** device) override {
        return record("connect_secure", h, s, host, device);
    }
    uint32_t reconnect_secure(void* h, S s, const _COSAPI_SDCP_Reconnect_Host* host,
                              _COSAPI_SDCP_Reconnect_Device** device) override {
        return record("reconnect_secure", h, s, host, device);
    }
    uint32_t enroll_begin(void* h, S s, _COSAPI_DATA_BLOB** n) override { return record("enroll_begin", h, s, n); }
    uint32_t enroll_commit(void* h, S s, const _COSAPI_DATA_BLOB* d) override {
        return record("enroll_commit", h, s, d);
    }
    uint32_t enroll_discard(void* h, S s) override { return record("enroll_discard", h, s); }
    uint32_t identify_confirm(void* h, S s, const _COSAPI_DATA_BLOB* n, _COSAPI_DATA_BLOB** id,
                              _COSAPI_DATA_BLOB** mac) override {
        return record("identify_confirm", h, s, n, id, mac);
    }
    uint32_t get_secure_fp_list(void* h, S s, _COSAPI_SDCP_SecureFingerType t, _COSAPI_FPRecord* r,
                                size_t* c) override {
        return record("get_secure_fp_list", h, s, t, r, c);
    }
    // The parameter has already become a bool when it is recorded, so whatever non-zero byte the
    // caller passed appears as "true".
    uint32_t set_cert_protect(void* h, S s, bool p) override { return record("set_cert_protect", h, s, p); }
};

// Tells the test for absent families which rows must still work and which must be refused.
enum class Family { Dev, FP, Auth };

// Distinct addresses stand for the caller's buffers; the routes never touch them.
template <class T>
T* fake(uintptr_t n) {
    // The numbers are spread 0x100 apart: 1 gives 0x10100 and 2 gives 0x10200. Using a different
    // number for each pointer in a row makes an exchanged pair visible in the text.
    return reinterpret_cast<T*>(0x10000 + n * 0x100);
}

// Serves only as an address to pass on; the doubles record it and do not call it.
void progress(void*, unsigned long) {}

// A real object, because COSAPI_GetDeviceInfo writes to the record before the family is called; an
// address from fake could not be written to.
_COSAPI_DevInfo g_info;

// One row of the table. The arguments text leaves out the handle and the settings, which the test
// compares on its own.
struct Route {
    const char* entry;
    Family family;
    // Takes the context and the settings as parameters, so the same row serves for a full context,
    // a null one and one without the family.
    std::function<uint32_t(_COSAPIContext*, const _cosDeviceContext*)> call;
    const char* operation;
    std::string arguments;
};

// Built on the first call and kept for all tests. A new entry point needs a row here to be
// covered, with its expected text written in the order of the family operation's parameters, not
// necessarily that of the entry.
const std::vector<Route>& routes() {
    static const std::vector<Route> table = {
        // The one route that writes the caller's record itself (it zeroes it first).
        {"COSAPI_GetDeviceInfo", Family::Dev,
         [](auto c, auto s) { return COSAPI_GetDeviceInfo(c, s, 0x8018, &g_info); }, "getDeviceInfo",
         text(uint32_t{0x8018}, &g_info)},
        {"COSAPI_FormatDevice", Family::Dev,
         [](auto c, auto s) { return COSAPI_FormatDevice(c, s, 7, fake<uint8_t>(1), 5); }, "formatDevice",
         text(7, fake<uint8_t>(1), 5)},
        {"COSAPI_SignWithSM2", Family::Dev,
         [](auto c, auto s) {
             // The lengths are plain numbers and the pointers distinct, so each argument can be
             // recognised at its place in the text.
             return COSAPI_SignWithSM2(c, s, fake<uint8_t>(1), 32, fake<uint8_t>(2), fake<size_t>(3));
         },
         "signWithSM2", text(fake<uint8_t>(1), 32, fake<uint8_t>(2), fake<size_t>(3))},
        {"COSAPI_SetCommCryptKey", Family::Dev,
         [](auto c, auto s) { return COSAPI_SetCommCryptKey(c, s, fake<uint8_t>(1), 16); }, "setCommCryptKey",
         text(fake<uint8_t>(1), 16)},
        {"COSAPI_ImportCommCryptKey", Family::Dev,
         [](auto c, auto s) { return COSAPI_ImportCommCryptKey(c, s, fake<uint8_t>(1), 97); },
         "importCommCryptKey", text(fake<uint8_t>(1), 97)},
        {"COSAPI_SwitchSerialParameter", Family::Dev,
         [](auto c, auto s) { return COSAPI_SwitchSerialParameter(c, s, 115200, 1, 2, 3, 4); },
         "switchSerialParameter", text(115200, 1, 2, 3, 4)},
        {"COSAPI_SendCommand", Family::Dev,
         [](auto c, auto s) {
             return COSAPI_SendCommand(c, s, fake<uint8_t>(1), 3, fake<uint8_t>(2), fake<size_t>(3));
         },
         "sendCommand", text(fake<uint8_t>(1), 3, fake<uint8_t>(2), fake<size_t>(3))},
        {"COSAPI_SendCommandEx", Family::Dev,
         [](auto c, auto s) {
             // The command set type comes before the data in both the entry and the operation, and
             // is the sole difference from the row above.
             return COSAPI_SendCommandEx(c, s, kCmdSetAPDU, fake<uint8_t>(1), 3, fake<uint8_t>(2), fake<size_t>(3));
         },
         "sendCommandEx", text(kCmdSetAPDU, fake<uint8_t>(1), 3, fake<uint8_t>(2), fake<size_t>(3))},
        {"COSAPI_Shuffle", Family::Dev, [](auto c, auto s) { return COSAPI_Shuffle(c, s); }, "shuffle", ""},
        {"COSAPI_SetUSBSelectiveSuspend", Family::Dev,
         [](auto c, auto s) { return COSAPI_SetUSBSelectiveSuspend(c, s, 2000); }, "setUSBSelectiveSuspend",
         text(2000)},
        {"COSAPI_FPModule_UpdateCOS", Family::Dev,
         [](auto c, auto s) {
             // The entry takes no target. The route has to supply COS_TARGET_FPMODULE as the last
             // argument, which the expected text checks; the same goes for the row that leads to
             // toLoader.
             return COSAPI_FPModule_UpdateCOS(c, s, fake<uint8_t>(1), 4096, progress, fake<void>(2));
         },
         "updateCOS",
         text(fake<uint8_t>(1), 4096, reinterpret_cast<void*>(progress), fake<void>(2), COS_TARGET_FPMODULE)},
        {"COSAPI_FPModule_ToLoader", Family::Dev,
         [](auto c, auto s) { return COSAPI_FPModule_ToLoader(c, s, 11, 22); }, "toLoader",
         text(11, 22, COS_TARGET_FPMODULE)},
        {"COSAPI_FPModule_DownloadCOS", Family::Dev,
         [](auto c, auto s) {
             // Unlike updateCOS, downloadCOS has no tag parameter, so the expected text ends with
             // the callback's data pointer.
             return COSAPI_FPModule_DownloadCOS(c, s, fake<uint8_t>(1), 4096, progress, fake<void>(2));
         },
         "downloadCOS", text(fake<uint8_t>(1), 4096, reinterpret_cast<void*>(progress), fake<void>(2))},
        {"COSAPI_FPModule_ClearCOS", Family::Dev, [](auto c, auto s) { return COSAPI_FPModule_ClearCOS(c, s); },
         "clearCOS", ""},
        {"COSAPI_FPModule_WriteSN", Family::Dev,
         [](auto c, auto s) { return COSAPI_FPModule_WriteSN(c, s, fake<uint8_t>(1), 16); }, "writeSN",
         text(fake<uint8_t>(1), 16)},
        {"COSAPI_FPModule_GetChallenge", Family::Dev,
         [](auto c, auto s) { return COSAPI_FPModule_GetChallenge(c, s, fake<uint8_t>(1), fake<size_t>(2)); },
         "getChallenge", text(fake<uint8_t>(1), fake<size_t>(2))},

        {"COSAPI_InitPIN", Family::Auth, [](auto c, auto s) { return COSAPI_InitPIN(c, s, 1, fake<uint8_t>(1), 6); },
         "initPIN", text(1, fake<uint8_t>(1), 6)},
        {"COSAPI_VerifyPIN", Family::Auth,
         [](auto c, auto s) { return COSAPI_VerifyPIN(c, s, 2, fake<uint8_t>(1), 8); }, "verifyPIN",
         text(2, fake<uint8_t>(1), 8)},
        {"COSAPI_ChangePIN", Family::Auth,
         [](auto c, auto s) { return COSAPI_ChangePIN(c, s, 3, fake<uint8_t>(1), 6, fake<uint8_t>(2), 7); },
         "changePIN", text(3, fake<uint8_t>(1), 6, fake<uint8_t>(2), 7)},
        {"COSAPI_GetRetryCount", Family::Auth,
         [](auto c, auto s) { return COSAPI_GetRetryCount(c, s, 4, fake<size_t>(1)); }, "getRetryCount",
         text(4, fake<size_t>(1))},
        {"COSAPI_GetPINInitState", Family::Auth,
         [](auto c, auto s) { return COSAPI_GetPINInitState(c, s, 5, fake<uint8_t>(1)); }, "getPINInitState",
         text(5, fake<uint8_t>(1))},
        {"COSAPI_ClearPINState", Family::Auth, [](auto c, auto s) { return COSAPI_ClearPINState(c, s, 6); },
         "clearPINState", text(6)},
        {"COSAPI_GetPINVerifyState", Family::Auth,
         [](auto c, auto s) { return COSAPI_GetPINVerifyState(c, s, 7, fake<uint8_t>(1)); }, "getPINVerifyState",
         text(7, fake<uint8_t>(1))},

        {"COSAPI_EnrollFP", Family::FP,
         [](auto c, auto s) { return COSAPI_EnrollFP(c, s, fake<_COSAPI_EnrollFPMessage>(1)); }, "enrollFP",
         text(fake<_COSAPI_EnrollFPMessage>(1))},
        {"COSAPI_GetEnrollFPStateEx", Family::FP,
         [](auto c, auto s) {
             // The Ex form passes the caller's status parameter on. The next row calls the form
             // without it, which must reach the same operation with a null pointer in that place.
             return COSAPI_GetEnrollFPStateEx(c, s, fake<_COSAPI_GetFPStatusParam>(1), fake<_COSAPI_FPRecord>(2));
         },
         "getEnrollFPState", text(fake<_COSAPI_GetFPStatusParam>(1), fake<_COSAPI_FPRecord>(2))},
        {"COSAPI_GetEnrollFPState", Family::FP,
         [](auto c, auto s) { return COSAPI_GetEnrollFPState(c, s, fake<_COSAPI_FPRecord>(2)); }, "getEnrollFPState",
         text(static_cast<_COSAPI_GetFPStatusParam*>(nullptr), fake<_COSAPI_FPRecord>(2))},
        {"COSAPI_VerifyFP", Family::FP,
         [](auto c, auto s) { return COSAPI_VerifyFP(c, s, fake<_COSAPI_VerifyFPMessage>(1)); }, "verifyFP(message)",
         text(fake<_COSAPI_VerifyFPMessage>(1))},
        {"COSAPI_GetVerifyFPStateEx", Family::FP,
         [](auto c, auto s) {
             // The same pair as for enrolment: this form passes the status parameter on, while the
             // plain form in the next row gives null for it.
             return COSAPI_GetVerifyFPStateEx(c, s, fake<_COSAPI_GetFPStatusParam>(1), fake<_COSAPI_VerifyFPResult>(2),
                                              fake<size_t>(3));
         },
         "getVerifyFPState",
         text(fake<_COSAPI_GetFPStatusParam>(1), fake<_COSAPI_VerifyFPResult>(2), fake<size_t>(3))},
        {"COSAPI_GetVerifyFPState", Family::FP,
         [](auto c, auto s) {
             return COSAPI_GetVerifyFPState(c, s, fake<_COSAPI_VerifyFPResult>(2), fake<size_t>(3));
         },
         "getVerifyFPState",
         text(static_cast<_COSAPI_GetFPStatusParam*>(nullptr), fake<_COSAPI_VerifyFPResult>(2), fake<size_t>(3))},
        {"COSAPI_GetFPList", Family::FP,
         [](auto c, auto s) { return COSAPI_GetFPList(c, s, fake<_COSAPI_FPRecord>(1), fake<size_t>(2)); },
         "getFPList", text(fake<_COSAPI_FPRecord>(1), fake<size_t>(2))},
        {"COSAPI_GetFPList_BIOS", Family::FP,
         [](auto c, auto s) { return COSAPI_GetFPList_BIOS(c, s, fake<_COSAPI_FPRecord>(1), fake<size_t>(2)); },
         "getFPListBios", text(fake<_COSAPI_FPRecord>(1), fake<size_t>(2))},
        {"COSAPI_AbortFP", Family::FP, [](auto c, auto s) { return COSAPI_AbortFP(c, s); }, "abortFP", ""},
        {"COSAPI_DeleteFP", Family::FP,
         [](auto c, auto s) { return COSAPI_DeleteFP(c, s, fake<_COSAPI_FPRecord>(1), 9); }, "deleteFP",
         text(fake<_COSAPI_FPRecord>(1), 9)},
        {"COSAPI_CalibrateFP", Family::FP, [](auto c, auto s) { return COSAPI_CalibrateFP(c, s); }, "calibrateFP",
         ""},
        {"COSAPI_IsFPRecordsEqual", Family::FP,
         [](auto c, auto s) {
             return COSAPI_IsFPRecordsEqual(c, s, fake<_COSAPI_FPRecord>(1), fake<_COSAPI_FPRecord>(2));
         },
         "isFPRecordsEqual", text(fake<_COSAPI_FPRecord>(1), fake<_COSAPI_FPRecord>(2))},
        {"COSAPI_EnrollImage", Family::FP, [](auto c, auto s) { return COSAPI_EnrollImage(c, s); }, "enrollImage",
         ""},
        {"COSAPI_GetSensorImage", Family::FP,
         [](auto c, auto s) { return COSAPI_GetSensorImage(c, s, 3, fake<uint8_t>(1), fake<size_t>(2)); },
         "getSensorImage", text(3, fake<uint8_t>(1), fake<size_t>(2))},
        {"COSAPI_GetEnrollFPData", Family::FP,
         [](auto c, auto s) { return COSAPI_GetEnrollFPData(c, s, fake<uint8_t>(1), fake<size_t>(2)); },
         "getEnrollFPData", text(fake<uint8_t>(1), fake<size_t>(2))},
        {"COSAPI_GetEnrollFPModule", Family::FP,
         [](auto c, auto s) { return COSAPI_GetEnrollFPModule(c, s, fake<uint8_t>(1), fake<size_t>(2)); },
         "getEnrollFPModule", text(fake<uint8_t>(1), fake<size_t>(2))},
        {"COSAPI_ImportFPData", Family::FP,
         [](auto c, auto s) { return COSAPI_ImportFPData(c, s, fake<uint8_t>(1), 512); }, "importFPData",
         text(fake<uint8_t>(1), 512)},
        {"COSAPI_ImportFPModule", Family::FP,
         [](auto c, auto s) { return COSAPI_ImportFPModule(c, s, fake<uint8_t>(1), 256); }, "importFPModule",
         text(fake<uint8_t>(1), 256)},
        {"COSAPI_WriteFPName", Family::FP,
         [](auto c, auto s) { return COSAPI_WriteFPName(c, s, fake<_COSAPI_FPRecord>(1), fake<const char>(2)); },
         "writeFPName", text(fake<_COSAPI_FPRecord>(1), fake<const char>(2))},
        {"COSAPI_ReadFPName", Family::FP,
         [](auto c, auto s) {
             return COSAPI_ReadFPName(c, s, fake<_COSAPI_FPRecord>(1), fake<char>(2), fake<size_t>(3));
         },
         "readFPName", text(fake<_COSAPI_FPRecord>(1), fake<char>(2), fake<size_t>(3))},
        {"COSAPI_GetFPVerifyState", Family::FP,
         [](auto c, auto s) { return COSAPI_GetFPVerifyState(c, s, fake<_COSAPI_FPRecord>(1), fake<uint8_t>(2)); },
         "getFPVerifyState", text(fake<_COSAPI_FPRecord>(1), fake<uint8_t>(2))},
        {"COSAPI_SetFPSensorParam", Family::FP,
         [](auto c, auto s) { return COSAPI_SetFPSensorParam(c, s, fake<_COSAPI_FPSensorParam>(1)); },
         "setFPSensorParam", text(fake<_COSAPI_FPSensorParam>(1))},
        {"COSAPI_GetFPSensorParam", Family::FP,
         [](auto c, auto s) { return COSAPI_GetFPSensorParam(c, s, fake<_COSAPI_FPSensorParam>(1)); },
         "getFPSensorParam", text(fake<_COSAPI_FPSensorParam>(1))},
        {"COSAPI_SDCP_GetCertSizes", Family::FP,
         [](auto c, auto s) {
             // Three outputs of the same type follow one another, so the compiler would not notice
             // if two of them were exchanged; the different addresses do.
             return COSAPI_SDCP_GetCertSizes(c, s, fake<size_t>(1), fake<size_t>(2), fake<size_t>(3));
         },
         "get_cert_sizes", text(fake<size_t>(1), fake<size_t>(2), fake<size_t>(3))},
        {"COSAPI_SDCP_ConnectSecure", Family::FP,
         [](auto c, auto s) {
             // The second argument is a pointer to a pointer, through which the operation hands
             // back its answer. Only its address is passed on here.
             return COSAPI_SDCP_ConnectSecure(c, s, fake<_COSAPI_SDCP_Handshake_Host>(1),
                                              fake<_COSAPI_SDCP_Handshake_Device*>(2));
         },
         "connect_secure", text(fake<_COSAPI_SDCP_Handshake_Host>(1), fake<_COSAPI_SDCP_Handshake_Device*>(2))},
        {"COSAPI_SDCP_ReonnectSecure", Family::FP,
         [](auto c, auto s) {
             return COSAPI_SDCP_ReonnectSecure(c, s, fake<_COSAPI_SDCP_Reconnect_Host>(1),
                                               fake<_COSAPI_SDCP_Reconnect_Device*>(2));
         },
         "reconnect_secure", text(fake<_COSAPI_SDCP_Reconnect_Host>(1), fake<_COSAPI_SDCP_Reconnect_Device*>(2))},
        {"COSAPI_SDCP_EnrollBegin", Family::FP,
         [](auto c, auto s) { return COSAPI_SDCP_EnrollBegin(c, s, fake<_COSAPI_DATA_BLOB*>(1)); }, "enroll_begin",
         text(fake<_COSAPI_DATA_BLOB*>(1))},
        {"COSAPI_SDCP_EnrollCommit", Family::FP,
         [](auto c, auto s) { return COSAPI_SDCP_EnrollCommit(c, s, fake<_COSAPI_DATA_BLOB>(1)); }, "enroll_commit",
         text(fake<_COSAPI_DATA_BLOB>(1))},
        {"COSAPI_SDCP_EnrollDiscard", Family::FP, [](auto c, auto s) { return COSAPI_SDCP_EnrollDiscard(c, s); },
         "enroll_discard", ""},
        {"COSAPI_SDCP_IdentifyConfirm", Family::FP,
         [](auto c, auto s) {
             // One input and two outputs. The outputs have the same type, so their order is
             // secured by the addresses 2 and 3 alone.
             return COSAPI_SDCP_IdentifyConfirm(c, s, fake<_COSAPI_DATA_BLOB>(1), fake<_COSAPI_DATA_BLOB*>(2),
                                                fake<_COSAPI_DATA_BLOB*>(3));
         },
         "identify_confirm",
         text(fake<_COSAPI_DATA_BLOB>(1), fake<_COSAPI_DATA_BLOB*>(2), fake<_COSAPI_DATA_BLOB*>(3))},
        {"COSAPI_SDCP_GetSecureFPList", Family::FP,
         [](auto c, auto s) {
             // The type is an integer as the first argument and appears in the text as a plain 3.
             return COSAPI_SDCP_GetSecureFPList(c, s, 3, fake<_COSAPI_FPRecord>(1), fake<size_t>(2));
         },
         "get_secure_fp_list", text(3, fake<_COSAPI_FPRecord>(1), fake<size_t>(2))},
        {"COSAPI_SDCP_SetCertProtect", Family::FP,
         [](auto c, auto s) { return COSAPI_SDCP_SetCertProtect(c, s, 0x80); }, "set_cert_protect", text(true)},
    };
    return table;
}

// A context whose instance holds recording families, or only some of them.
class Device {
public:
    // The flags decide which of the three families exist; the other places of the bundle stay
    // null. The arguments of COSInstance go by position, so a double in the wrong place would not
    // match its parameter's type. The new objects are handed to the instance, and this class keeps
    // no pointer to them.
    Device(bool dev, bool fp, bool auth)
        : instance_(nullptr, dev ? new RecordingDevAPI : nullptr, nullptr, fp ? new RecordingFPAPI : nullptr,
                    auth ? new RecordingAuthAPI : nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                    nullptr, nullptr, nullptr) {
        // The context points into this very object: the handle to handleTarget_ and the instance
        // to instance_. A copied Device would still refer to the members of the first one, so the
        // object must stay where it was made.
        ctx_.handle = &handleTarget_;
        ctx_.instance = &instance_;
        ctx_.cosType = 0x1CA;
    }
    _COSAPIContext* ctx() { return &ctx_; }

private:
    int handleTarget_ = 0;
    COSInstance instance_;
    _COSAPIContext ctx_{};
};

class COSAPIRoutes : public ::testing::Test {
protected:
    // Starts each test with no recorded call and a result of 0.
    void SetUp() override {
        g_call = Call{};
        g_result = 0;
    }
};

// The main check of the table: with all families present, each entry makes exactly one call to its
// operation, with the same handle, settings and arguments, and returns the operation's result
// unchanged.
TEST_F(COSAPIRoutes, EveryRouteReachesItsOperationWithItsArguments) {
    Device device(true, true, true);
    _cosDeviceContext settings{};
    // Raised by one for each row, so the first expects 0x7F000001 and the next 0x7F000002. A route
    // that returned a fixed code or a result left from the row before would fail.
    uint32_t result = 0x7F000000;
    for (const Route& route : routes()) {
        SCOPED_TRACE(route.entry);
        g_call = Call{};
        g_result = ++result;
        // Settings pass unchanged: the caller's pointer, and a null one.
        EXPECT_EQ(route.call(device.ctx(), &settings), result);
        // One call exactly: a route that tried its operation twice, or called a second one as
        // well, would be found here.
        EXPECT_EQ(g_call.count, 1);
        EXPECT_EQ(g_call.operation, route.operation);
        EXPECT_EQ(g_call.handle, device.ctx()->handle);
        EXPECT_EQ(g_call.settings, &settings);
        EXPECT_EQ(g_call.arguments, route.arguments);

        // The record is not reset in between, so this call raises the count to 2. Just the result
        // and the settings are looked at again.
        EXPECT_EQ(route.call(device.ctx(), nullptr), result);
        EXPECT_EQ(g_call.settings, nullptr);
    }
}

TEST_F(COSAPIRoutes, NullContextIsRefusedWithoutACall) {
    for (const Route& route : routes()) {
        EXPECT_EQ(route.call(nullptr, nullptr), ARGUMENTBAD) << route.entry;
    }
    // Checked once after the loop, as the count adds up over all rows: a single call from any of
    // them would show.
    EXPECT_EQ(g_call.count, 0);
}

// Takes away one family at a time. Rows of that family must be refused without a call, while the
// rows of the two others go on working.
TEST_F(COSAPIRoutes, MissingFamilyIsNotSupported) {
    struct Layout {
        bool dev, fp, auth;
    };
    for (const Layout& layout : {Layout{false, true, true}, Layout{true, false, true}, Layout{true, true, false}}) {
        Device device(layout.dev, layout.fp, layout.auth);
        for (const Route& route : routes()) {
            // For the layout without Dev, this is true for the FP and Auth rows, which expect
            // 0x7E000001 and one call, and false for the Dev rows, which expect NOT_SUPPORTED and
            // none.
            const bool present = (route.family == Family::Dev && layout.dev) ||
                                 (route.family == Family::FP && layout.fp) ||
                                 (route.family == Family::Auth && layout.auth);
            // Reset for each row, so that the count below belongs to this row alone.
            g_call = Call{};
            g_result = 0x7E000001;
            const uint32_t rc = route.call(device.ctx(), nullptr);
            EXPECT_EQ(rc, present ? 0x7E000001u : static_cast<uint32_t>(NOT_SUPPORTED)) << route.entry;
            EXPECT_EQ(g_call.count, present ? 1 : 0) << route.entry;
        }
    }

    // A context without an instance at all.
    _COSAPIContext empty{};
    // The zeroed context has a null instance, so the routes have to test the instance before they
    // ask it for a family. The handle is null too, and the answer must still be NOT_SUPPORTED, not
    // ARGUMENTBAD.
    for (const Route& route : routes()) {
        EXPECT_EQ(route.call(&empty, nullptr), NOT_SUPPORTED) << route.entry;
    }
}

// getDeviceInfo through a double that fills the serial-number group only.
class SerialOnlyDevAPI : public DevAPI {
public:
    uint32_t getSupportedDevInfo(uint32_t* mask) override {
        *mask = kDevInfoSerialNumber;
        return OK;
    }
    uint32_t getDeviceInfo(void*, const _cosDeviceContext*, uint32_t mask, _COSAPI_DevInfo* info) override {
        lastMask = mask;
        // Any other bit makes the whole request fail before anything is written, so what the
        // record holds afterwards comes from the library.
        if ((mask & ~kDevInfoSerialNumber) != 0) {
            return NOT_SUPPORTED;
        }
        if ((mask & kDevInfoSerialNumber) != 0) {
            info->serialNumber[0] = 'S';
        }
        return OK;
    }
    // Starts with all bits set. A later 0 therefore proves that the device was called with an
    // empty mask, not that it was never called.
    uint32_t lastMask = 0xFFFFFFFF;
};

// Skips byte 0, where the one-byte COS type lies, and looks at the raw bytes of the rest. Any
// padding in the record has to be zero as well, so the record must be cleared as a whole and not
// field by field.
bool zeroAfterCOSType(const _COSAPI_DevInfo& info) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(&info);
    for (size_t i = 1; i < sizeof(info); ++i) {
        if (bytes[i] != 0) {
            return false;
        }
    }
    return true;
}

// The COS type is filled by the library from the context, and the device is asked for what remains
// of the mask. The record is cleared before that, even when the device then refuses.
TEST(COSAPIDeviceInfo, LibraryFillsCOSTypeAndDeviceGetsTheRest) {
    // The pointer is kept so that the test can read lastMask. The object itself is handed to the
    // instance below.
    auto* dev = new SerialOnlyDevAPI;
    COSInstance instance(nullptr, dev, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                         nullptr, nullptr, nullptr, nullptr);
    // The COS type is wider than the field in the record. Of 0x1CA only the low byte arrives,
    // hence 0xCA in the checks.
    _COSAPIContext ctx{nullptr, &instance, 0x1CA};
    _COSAPI_DevInfo info;

    // Mask 0x2 alone still reaches the device, with mask 0.
    std::memset(&info, 0xAB, sizeof(info));
    ASSERT_EQ(COSAPI_GetDeviceInfo(&ctx, nullptr, kDevInfoCOSType, &info), OK);
    EXPECT_EQ(dev->lastMask, 0u);
    EXPECT_EQ(info.cosType, 0xCA);
    EXPECT_TRUE(zeroAfterCOSType(info));

    // A refused bit: the record keeps the COS type and is zero elsewhere.
    std::memset(&info, 0xAB, sizeof(info));
    EXPECT_EQ(COSAPI_GetDeviceInfo(&ctx, nullptr, kDevInfoCOSType | kDevInfoStateWord, &info), NOT_SUPPORTED);
    // The library has taken its own bit out of the mask, so the device sees the state-word bit
    // alone.
    EXPECT_EQ(dev->lastMask, kDevInfoStateWord);
    EXPECT_EQ(info.cosType, 0xCA);
    EXPECT_TRUE(zeroAfterCOSType(info));

    // Without bit 0x2 the COS type stays zero.
    ASSERT_EQ(COSAPI_GetDeviceInfo(&ctx, nullptr, kDevInfoSerialNumber, &info), OK);
    // The call before left 0xCA here, and the record was not filled again in between. The zero
    // therefore shows that each call clears the record first.
    EXPECT_EQ(info.cosType, 0);
    EXPECT_EQ(info.serialNumber[0], 'S');

    EXPECT_EQ(COSAPI_GetDeviceInfo(&ctx, nullptr, kDevInfoCOSType, nullptr), ARGUMENTBAD);

    // No device-management object: refused, the COS type filled all the same.
    _COSAPIContext bare{nullptr, nullptr, 0x33};
    std::memset(&info, 0xAB, sizeof(info));
    EXPECT_EQ(COSAPI_GetDeviceInfo(&bare, nullptr, kDevInfoCOSType, &info), NOT_SUPPORTED);
    EXPECT_EQ(info.cosType, 0x33);
    EXPECT_TRUE(zeroAfterCOSType(info));
}

// Runs the table against families without recording, so the answers come from the base interfaces.
// Operations a device class does not override must answer NOT_SUPPORTED and must not touch the
// made-up pointers.
TEST(COSAPIDefaults, InterfaceDefaultsAnswerThroughTheRoutes) {
    // Families that override only what they must answer with the interfaces' defaults.
    class BareDevAPI : public DevAPI {
    public:
        uint32_t getSupportedDevInfo(uint32_t*) override { return NOT_SUPPORTED; }
        uint32_t getDeviceInfo(void*, const _cosDeviceContext*, uint32_t, _COSAPI_DevInfo*) override {
            return NOT_SUPPORTED;
        }
    };
    COSInstance instance(nullptr, new BareDevAPI, nullptr, new FPAPI, new AuthAPI, nullptr, nullptr, nullptr,
                         nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
    _COSAPIContext ctx{nullptr, &instance, 202};
    for (const Route& route : routes()) {
        const std::string entry = route.entry;
        // Two rows do not fit the loop. Comparing records has a default that gives a real answer
        // and needs real records, so it is tested below. The device information is answered by
        // BareDevAPI's own override and not by a default.
        if (entry == "COSAPI_IsFPRecordsEqual" || entry == "COSAPI_GetDeviceInfo") {
            continue;
        }
        EXPECT_EQ(route.call(&ctx, nullptr), NOT_SUPPORTED) << route.entry;
    }
    // Both records use the index form, and b starts as a copy of a, so the default comparison
    // finds them equal. After only the index is changed, the difference is reported as an error
    // code, not through an output.
    _COSAPI_FPRecord a{kFPRecordIndex, {0}, 0};
    _COSAPI_FPRecord b = a;
    EXPECT_EQ(COSAPI_IsFPRecordsEqual(&ctx, nullptr, &a, &b), OK);
    b.index = 1;
    EXPECT_EQ(COSAPI_IsFPRecordsEqual(&ctx, nullptr, &a, &b), DEV_FP_COMMON_ERROR);
    // This default succeeds where the others refuse, so a device class with nothing to set up need
    // not override it.
    EXPECT_EQ(instance.devAPI()->initdevice(nullptr, nullptr, nullptr, 0), OK);
}

// Deleting fingers on the factory's own cores where it cannot be done: no
// fingerprint family at all, or one that keeps its templates. Nothing is
// sent, so no device stands behind the context.
TEST(COSAPIDeleteFP, RefusedWhereTheCoreCannotDelete) {
    // One core of the factory. fingerFamily separates the two ways to the same answer: without a
    // fingerprint family the route itself refuses, with one the refusal comes from the family.
    struct Row {
        _COSAPI_COSTYPE cosType;
        bool fingerFamily;
        const char* what;
    };
    const Row rows[] = {
        {188, false, "SAFE-frame key"},
        {128, false, "vendor-class match-on-chip module, pure core"},
        {94, false, "vendor-class image module, pure core"},
        {45, false, "HID module, pure core"},
        {47, false, "serial module, pure core"},
        {46, false, "mass-storage module, pure core"},
        {183, false, "HID lock module"},
        {159, false, "serial lock module"},
        {142, false, "plain serial module"},
        {103, false, "line loader"},
        {185, false, "USB modules' update loader"},
        {184, false, "HID lock module's loader"},
        {31, false, "e-wallet loader"},
        {32, false, "serial module loader"},
        {34, false, "H634 loader"},
        {23, false, "fingerprint disk loader"},
        {60, false, "CCID loader"},
        {160, false, "USB boot loader"},
        {207, false, "download tool"},
        {25, true, "image module"},
        {140, true, "SKF MOS key"},
    };
    // A well-formed record, so that the second call below cannot be refused because of its
    // arguments.
    _COSAPI_FPRecord one{kFPRecordIndex, {0}, 0};
    for (const Row& row : rows) {
        COSInstance* instance = nullptr;
        // The factory makes a new bundle for the row, which has to be given back at the end of the
        // loop body. If this assertion fails, the test ends here, with no instance to release.
        ASSERT_EQ(COSFactory::getCOSInstance(nullptr, row.cosType, &instance), OK) << row.what;
        // Makes sure that the row tests the way it claims to. If a core gained or lost its
        // fingerprint family, the deletion alone could still answer NOT_SUPPORTED and hide it.
        EXPECT_EQ(instance->fpAPI() != nullptr, row.fingerFamily) << row.what;
        // The handle is null, so the refusal has to come before anything would be sent to a
        // device.
        _COSAPIContext ctx{nullptr, instance, row.cosType};
        // An empty request with a null list must get the same answer as one with a record: the
        // core's inability counts before the arguments are looked at.
        EXPECT_EQ(COSAPI_DeleteFP(&ctx, nullptr, nullptr, 0), NOT_SUPPORTED) << row.what;
        EXPECT_EQ(COSAPI_DeleteFP(&ctx, nullptr, &one, 1), NOT_SUPPORTED) << row.what;
        // The context lives on the stack and is not freed through the library, so the instance is
        // released directly.
        EXPECT_EQ(COSFactory::releaseCOSInstance(instance), OK) << row.what;
    }
}

}  // namespace
