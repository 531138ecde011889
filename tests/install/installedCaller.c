/* A program of another project, in C11: it sees only the installed header
   and links only the installed library. */
#include <COSAPI.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static int failures;

static void expect(int holds, const char* what) {
    if (!holds) {
        fprintf(stderr, "C caller: %s does not hold\n", what);
        ++failures;
    }
}

int main(void) {
    /* Settings are the caller's record: a short time limit for every transport. */
    _cosDeviceContext settings;
    memset(&settings, 0, sizeof settings);
    settings.timeoutValid = 1;
    settings.timeout = 500;

    size_t needed = 0;
    expect(COSAPI_EnumDevice(&settings, NULL, &needed) == OK, "the count alone is OK");
    // The machine's devices are real ones, and the other tests may add and
    // remove some between the two calls: room for a few more than counted.
    size_t count = needed + 16;
    _COSAPI_ENUM_ELEMENT* elements = calloc(count, sizeof *elements);
    expect(elements != NULL, "room for the elements");
    if (elements == NULL) return 1;
    expect(COSAPI_EnumDevice(&settings, elements, &count) == OK, "the enumeration is OK");
    expect(count <= needed + 16, "no more elements than the room");
    for (size_t i = 0; i < count; ++i) {
        _DEV_DEVTYPE devType = 0;
        expect(COSAPI_DevTypeFromCOSType(elements[i].cosType, &devType) == OK,
               "an enumerated COS type has a device type");
        printf("device: COS type %u, device type %u, %s\n", elements[i].cosType, devType, elements[i].devName);
    }
    free(elements);
    printf("devices: %zu\n", count);

    /* The fingerprint module 9c6d:7081 (device type 117) is offered first as COS type 202. */
    _DEV_DEVTYPE devType = 0;
    expect(COSAPI_DevTypeFromCOSType(202, &devType) == OK && devType == 117, "COS type 202 is device type 117");
    _COSAPI_COSTYPE cosTypes[kCOSTypesPerDevTypeMax];
    size_t cosCount = kCOSTypesPerDevTypeMax;
    expect(COSAPI_COSTypesFromDevType(117, cosTypes, &cosCount) == OK && cosCount == 5 && cosTypes[0] == 202,
           "device type 117 stands for five COS types, 202 first");
    expect(COSAPI_DevTypeFromCOSType(2, &devType) == DEV_TYPE_UNSUPPORT, "COS type 2 has no device type");
    expect(strcmp(COSCommon_GetCOSReturnString(DEV_TYPE_UNSUPPORT), "DEV_TYPE_UNSUPPORT") == 0,
           "the code's name");

    _COSAPIContext* ctx = NULL;
    expect(COSAPI_Connect(NULL, &settings, &ctx) == ARGUMENTBAD && ctx == NULL, "a connection needs an element");
    expect(COSAPI_GetDeviceInfo(NULL, NULL, kDevInfoSerialNumber, NULL) == ARGUMENTBAD, "a route needs a context");

    /* A record made and freed by the library's helpers. */
    static const uint8_t templateBytes[3] = {1, 2, 3};
    _COSAPI_FPRecord record;
    expect(COSAPI_InitFPRecord(&record) == OK && record.type == kFPRecordEmpty, "an empty record");
    expect(COSAPI_InitFPRecord_Data(&record, templateBytes, sizeof templateBytes) == OK &&
               record.type == kFPRecordData && record.length == 3 && memcmp(record.data, templateBytes, 3) == 0,
           "a data record holds its own copy");
    expect(COSAPI_FreeFPRecord(&record) == OK && record.type == kFPRecordEmpty, "a freed record is empty");

    /* The transport layer answers in its own codes; the library carries them over. */
    expect(COSCommon_DeviceIoRetConvert(DeviceIo_EnumDevice_Ex(NULL, NULL, NULL)) == ARGUMENTBAD,
           "the transport enumeration needs a count");

    return failures == 0 ? 0 : 1;
}
