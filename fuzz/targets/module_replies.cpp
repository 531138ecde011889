// A hostile fingerprint module on the vendor-class USB transport: the
// device-management and fingerprint families of the match-on-chip module run
// their real commands through the real exchange, and every reply comes from
// the input. The first byte picks the operation (device information with
// every group, the template list in either form, the enrolment and
// verification state, a pass-through command); the rest are the replies'
// payloads (status byte and data), which the target frames well (module
// frame with its CRC in a vendor-tag frame) so that the fuzzer works on what
// the families read from them. Broken frames are the other targets' part.
//
// Beyond "no crash": texts the module fills are NUL-terminated within their
// fields, the enrolment counts keep their order, a list never holds more
// records than asked for and a record's data is as long as it says.
#include <cstdint>
#include <cstring>
#include <vector>

#include "APIs/BaseAPIEx/BaseAPIEx_WBFKey.h"
#include "APIs/DevAPI/DevAPI_WBFMOCFPModulePure.h"
#include "APIs/FPAPI/FPAPI_WBFMOCFPModule.h"
#include "COSAPI_Types.h"
#include "FuzzCheck.h"
#include "FuzzReader.h"
#include "ReplyKinds.h"
#include "ScriptedDevice.h"
#include "WireFrames.h"

namespace {

constexpr size_t kMaxReplies = 64;
constexpr size_t kListCapacity = 100;

bool terminated(const char* text, size_t size) { return std::memchr(text, '\0', size) != nullptr; }

// The module's answers: a tag byte FF is a transport failure, FE a payload
// with a two-byte length, any other tag the length of the payload after it.
void loadReplies(ScriptedDevice& device, FuzzReader& input) {
    device.loadFramed(input, kMaxReplies, [](const std::vector<uint8_t>& payload) {
        return std::vector<std::vector<uint8_t>>{WireVendorTag(WireModuleFrame(payload))};
    });
}

struct Module {
    ScriptedDevice& device;
    BaseAPIEx_WBFKey& base;
    DevAPI_WBFMOCFPModulePure& dev;
    FPAPI_WBFMOCFPModule& fp;
};

uint32_t deviceInfo(Module& module, FuzzReader& input) {
    uint32_t supported = 0;
    FUZZ_CHECK(module.dev.getSupportedDevInfo(&supported) == OK);
    const uint32_t mask = input.be32() & supported;
    _COSAPI_DevInfo info;
    std::memset(&info, 0, sizeof(info));
    loadReplies(module.device, input);
    const uint32_t rc = module.dev.getDeviceInfo(module.device.handle(), nullptr, mask, &info);
    if (rc == OK) {
        FUZZ_CHECK(terminated(info.firmwareVersion, sizeof(info.firmwareVersion)));
        FUZZ_CHECK(info.enrollAcceptCount <= info.enrollPressCount);
    }
    return rc;
}

uint32_t templateList(Module& module, FuzzReader& input) {
    const int32_t type = (input.u8() & 1) != 0 ? kFPRecordData : kFPRecordIndex;
    size_t count = input.u8() % (kListCapacity + 1);
    const size_t capacity = count;
    _COSAPI_FPRecord* records = nullptr;
    FUZZ_CHECK(COSAPI_NewFPRecord(kListCapacity, &records) == OK);
    for (size_t i = 0; i < kListCapacity; ++i) records[i].type = type;
    loadReplies(module.device, input);
    uint32_t rc = module.fp.getFPList(module.device.handle(), nullptr, capacity == 0 ? nullptr : records, &count);
    // The family's own code for a table larger than the array, with the
    // number needed stored.
    if (rc == FPAPI_MOCModule::kListTooLong) {
        FUZZ_CHECK(count > capacity);
        rc = BUFFER_TOO_SMALL;
    }
    if (rc == OK && capacity > 0) {
        FUZZ_CHECK(count <= capacity);
        for (size_t i = 0; i < count; ++i) {
            if (records[i].type != kFPRecordData) continue;
            // Every byte the record claims is there to read.
            volatile uint8_t sum = 0;
            for (uint64_t b = 0; b < records[i].length; ++b) sum = sum + records[i].data[b];
        }
    }
    COSAPI_DeleteFPRecord(records, kListCapacity);
    return rc;
}

uint32_t enrollState(Module& module, FuzzReader& input) {
    _COSAPI_FPRecord record;
    FUZZ_CHECK(COSAPI_InitFPRecord(&record) == OK);
    record.type = (input.u8() & 1) != 0 ? kFPRecordData : kFPRecordIndex;
    loadReplies(module.device, input);
    const uint32_t rc = module.fp.getEnrollFPState(module.device.handle(), nullptr, nullptr, &record);
    COSAPI_FreeFPRecord(&record);
    return rc;
}

uint32_t verifyState(Module& module, FuzzReader& input) {
    _COSAPI_VerifyFPResult results[4];
    for (_COSAPI_VerifyFPResult& result : results) FUZZ_CHECK(COSAPI_InitVerifyFPResult(&result) == OK);
    size_t count = input.u8() % (std::size(results) + 1);
    const size_t capacity = count;
    loadReplies(module.device, input);
    const uint32_t rc = module.fp.getVerifyFPState(module.device.handle(), nullptr, nullptr,
                                                   capacity == 0 ? nullptr : results, &count);
    if (rc == OK && capacity > 0) FUZZ_CHECK(count <= capacity);
    for (_COSAPI_VerifyFPResult& result : results) COSAPI_FreeVerifyFPResult(&result);
    return rc;
}

uint32_t passThrough(Module& module, FuzzReader& input) {
    const std::vector<uint8_t> command = input.shortRun();
    size_t length = input.be16();
    std::vector<uint8_t> out(length + 1);
    const size_t capacity = length;
    loadReplies(module.device, input);
    const uint32_t rc = module.dev.sendCommand(module.device.handle(), nullptr, command.data(), command.size(),
                                               out.data(), &length);
    if (rc == OK) FUZZ_CHECK(length <= capacity);
    return rc;
}

// A new operation that reads module replies is one more entry.
constexpr uint32_t (*kOperations[])(Module&, FuzzReader&) = {deviceInfo, templateList, enrollState, verifyState,
                                                             passThrough};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzReader input(data, size);
    const uint8_t operation = input.u8();
    ScriptedDevice device(ScriptedDevice::Mode::Packets);
    BaseAPIEx_WBFKey base;
    DevAPI_WBFMOCFPModulePure dev(&base);
    FPAPI_WBFMOCFPModule fp(&base);
    Module module{device, base, dev, fp};
    CheckLibraryCode(kOperations[operation % std::size(kOperations)](module, input));
    return 0;
}
