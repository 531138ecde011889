// The fingerprint family of the HID module keys: templates named by 32-byte
// identifiers, the match list of a verification, template export and
// import, image enrolment and a counted block-wise image read.
#pragma once

#include "APIs/FPAPI/FPAPI_HIDKeyBase.h"

// Declares no data members of its own, so a call leaves nothing behind in this class; any lasting
// state belongs to the base.
class FPAPI_ModuleKey : public FPAPI_HIDKeyBase {
public:
    // Used both as the size handed to the base constructor and as the stride through the match
    // list, so the two cannot drift apart.
    static constexpr size_t kIdBytes = 32;
    static constexpr uint8_t kInsAbort = 0x74;
    static constexpr uint8_t kInsEnrollImage = 0x77;
    static constexpr uint8_t kInsImage = 0x79;
    // The export and import codes form pairs in which the import value is one lower: 0x7F with
    // 0x7E, 0x7D with 0x7C.
    static constexpr uint8_t kInsExportData = 0x7F;
    static constexpr uint8_t kInsExportModule = 0x7D;
    static constexpr uint8_t kInsImportData = 0x7E;
    static constexpr uint8_t kInsImportModule = 0x7C;
    // An import travels with a 16-bit Lc inside a 16-bit report train.
    static constexpr size_t kMaxImportBytes = 65528;

    explicit FPAPI_ModuleKey(BaseAPIEx_HIDKey* baseAPI);

    // On entry *count is the capacity of results, on return the number of matches. param is
    // ignored by this class.
    uint32_t getVerifyFPState(void* handle, const _cosDeviceContext* settings, const _COSAPI_GetFPStatusParam* param,
                              _COSAPI_VerifyFPResult* results, size_t* count) override;
    uint32_t abortFP(void* handle, const _cosDeviceContext* settings) override;
    // Accepts either null records or exactly one index record with an index from 0 to 255.
    uint32_t deleteFP(void* handle, const _cosDeviceContext* settings, const _COSAPI_FPRecord* records,
                      size_t count) override;
    uint32_t getEnrollFPData(void* handle, const _cosDeviceContext* settings, uint8_t* out, size_t* length) override;
    uint32_t getEnrollFPModule(void* handle, const _cosDeviceContext* settings, uint8_t* out,
                               size_t* length) override;
    uint32_t importFPData(void* handle, const _cosDeviceContext* settings, const uint8_t* data,
                          size_t length) override;
    uint32_t importFPModule(void* handle, const _cosDeviceContext* settings, const uint8_t* data,
                            size_t length) override;
    uint32_t enrollImage(void* handle, const _cosDeviceContext* settings) override;
    // Types other than 1 return NOT_SUPPORTED before any command is sent.
    uint32_t getSensorImage(void* handle, const _cosDeviceContext* settings, uint8_t imageType, uint8_t* out,
                            size_t* length) override;

protected:
    uint32_t sendEnroll(void* handle, const _cosDeviceContext* settings) override;
    uint32_t sendVerify(void* handle, const _cosDeviceContext* settings) override;

private:
    uint32_t exportBlob(void* handle, const _cosDeviceContext* settings, uint8_t ins, uint8_t* out, size_t* length);
    // The ins argument selects between data and module import; limits and null handling are the
    // same for both.
    uint32_t importBlob(void* handle, const _cosDeviceContext* settings, uint8_t ins, const uint8_t* data,
                        size_t length);
};
