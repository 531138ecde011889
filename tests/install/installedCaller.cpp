// A program of another project, in C++: the installed header and library
// with C++ containers around them. It names the header by its folder, with
// only the include root on the search path.
#include <COSAPI/COSAPI.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

int failures = 0;

void expect(bool holds, const std::string& what) {
    if (!holds) {
        std::fprintf(stderr, "C++ caller: %s does not hold\n", what.c_str());
        ++failures;
    }
}

}  // namespace

int main() {
    std::size_t count = 0;
    expect(COSAPI_EnumDevice(nullptr, nullptr, &count) == OK, "the count alone is OK");
    // Real devices, which other tests may add between the two calls.
    std::vector<_COSAPI_ENUM_ELEMENT> elements(count + 16);
    std::size_t written = elements.size();
    expect(COSAPI_EnumDevice(nullptr, elements.data(), &written) == OK, "the enumeration is OK");
    std::printf("devices: %zu\n", written);

    std::vector<_COSAPI_COSTYPE> cosTypes(kCOSTypesPerDevTypeMax);
    std::size_t cosCount = cosTypes.size();
    expect(COSAPI_COSTypesFromDevType(117, cosTypes.data(), &cosCount) == OK && cosCount == 5,
           "device type 117 stands for five COS types");
    for (std::size_t i = 0; i < cosCount; ++i) {
        _DEV_DEVTYPE devType = 0;
        expect(COSAPI_DevTypeFromCOSType(cosTypes[i], &devType) == OK && devType == 117,
               "COS type " + std::to_string(cosTypes[i]) + " maps back to device type 117");
    }

    const COSReturnCode refused = COSReturnCode(COSAPI_DevTypeFromCOSType(2, nullptr));
    expect(refused == ARGUMENTBAD && std::string(COSCommon_GetCOSReturnString(refused)) == "ARGUMENTBAD",
           "a device type needs somewhere to go");

    _COSAPI_VerifyFPMessage* messages = nullptr;
    expect(COSAPI_NewVerifyFPMessage(2, &messages) == OK && messages[1].kind == kVerifyFPMessageEmpty,
           "new verification messages are empty");
    COSAPI_DeleteVerifyFPMessage(messages, 2);

    return failures == 0 ? 0 : 1;
}
