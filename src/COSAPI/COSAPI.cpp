// The door of the library: enumeration, connection, disconnection, the
// library-wide trace switch and the COS type conversions.
#include "COSAPI.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <memory>
#include <new>

#include "APIs/BaseAPIEx/BaseAPIEx.h"
#include "COSAPI_Inner.h"
#include "COSFactory.h"
#include "COSInstance.h"
#include "DeviceIo/LocalChannelRows.h"
#include "LibrarySettings.h"

namespace {

// Transport records one enumeration takes in.
constexpr uint32_t kEnumRecordCapacity = 256;
// Room for the COS types of one device type.
constexpr size_t kCOSTypeListCapacity = 32;
static_assert(kCOSTypeListCapacity >= kCOSTypesPerDevTypeMax);

constexpr _DEV_DEVTYPE kDiskDevTypes[] = {17, 18, 19, 23, 24, 27, 31, 32, 33, 43, 50};

// Family operations are our own code and do not throw; should one, its
// exception must still not cross the C interface.
template <class Call>
uint32_t guarded(Call call) {
    try {
        return call();
    } catch (const std::bad_alloc&) {
        return HOST_MEMORY;
    } catch (...) {
        return UNKOWN;
    }
}

// Number of COS types offered for a device type; a device type without a COS
// list offers none, so one such device does not hide every other device.
size_t offeredCOSTypes(_DEV_DEVTYPE devType, _COSAPI_COSTYPE* list) {
    size_t count = 0;
    if (COSFactory::cosTypesFromDevType(devType, list, &count) != OK) {
        return 0;
    }
    return count;
}

}  // namespace

extern "C" {

uint32_t COSAPI_SetLibraryConfigure(int configure) {
    g_COSAPI_LibConfigure.store(static_cast<uint8_t>(configure & 0xFF));
    return OK;
}

uint32_t COSAPI_EnumDevice(const _cosDeviceContext* settings, _COSAPI_ENUM_ELEMENT* elements, size_t* count) {
    if (count == nullptr) {
        return ARGUMENTBAD;
    }
    std::unique_ptr<DeviceIoEnumRecord[]> records(new (std::nothrow) DeviceIoEnumRecord[kEnumRecordCapacity]);
    if (!records) {
        return HOST_MEMORY;
    }
    uint32_t found = kEnumRecordCapacity;
    // No transport reads the context; it is only passed through.
    const uint32_t rc =
        DeviceIo_EnumDevice_Ex(const_cast<_cosDeviceContext*>(settings), records.get(), &found);
    if (rc != DeviceIoRet::OK) {
        return COSCommon_DeviceIoRetConvert(rc);
    }
    found = std::min(found, kEnumRecordCapacity);

    size_t total = 0;
    for (uint32_t i = 0; i < found; ++i) {
        total += offeredCOSTypes(records[i].devType, nullptr);
    }
    if (elements == nullptr || total == 0) {
        *count = total;
        return OK;
    }
    if (*count < total) {
        *count = total;
        return BUFFER_TOO_SMALL;
    }

    size_t written = 0;
    for (uint32_t i = 0; i < found; ++i) {
        _COSAPI_COSTYPE list[kCOSTypeListCapacity];
        const size_t k = offeredCOSTypes(records[i].devType, list);
        for (size_t j = 0; j < k && written < total; ++j) {
            _COSAPI_ENUM_ELEMENT& element = elements[written++];
            element.cosType = list[j];
            std::memcpy(element.devName, records[i].path, sizeof(element.devName));
        }
    }
    *count = written;
    return OK;
}

uint32_t COSAPI_Connect(const _COSAPI_ENUM_ELEMENT* element, const _cosDeviceContext* settings, _COSAPIContext** out) {
    if (element == nullptr || out == nullptr) {
        return ARGUMENTBAD;
    }
    // A COS type that no transport carries is answered first, whatever the
    // settings file: it could never reach a device.
    DeviceIoEnumRecord record{};
    uint32_t rc = COSFactory::devTypeFromCOSType(element->cosType, &record.devType);
    if (rc != OK) {
        return rc;
    }
    // A settings file present but refused: no device is reached with values
    // the deployment did not give (the refusal is logged once, at first use).
    if (LibrarySettings::refusal() != nullptr) {
        return PERMISSION_INVALID;
    }
    // The devices without a built-in transport row get theirs now; should
    // the user slots be full, their connect fails as for any unknown type.
    DeviceIo_AddLocalChannelRows();
    std::memcpy(record.path, element->devName, sizeof(record.path));

    // This copy, not the caller's record, serves every later step.
    _cosDeviceContext copy;
    BaseAPIEx::init_cosctx(settings, &copy);

    DeviceIoHandle* handle = nullptr;
    rc = DeviceIo_Connect_Ex(&record, &copy, &handle);
    if (rc != DeviceIoRet::OK) {
        return COSCommon_DeviceIoRetConvert(rc);
    }

    _COSAPIContext* ctx = nullptr;
    rc = COSAPI_Inner_InitContext(&ctx, handle, element->cosType);
    DevAPI* devAPI = (rc == OK && ctx->instance != nullptr) ? ctx->instance->devAPI() : nullptr;
    if (rc == OK && devAPI == nullptr) {
        rc = NOT_SUPPORTED;
    }
    if (rc == OK) {
        rc = guarded([&] {
            return devAPI->initdevice(handle, &copy, reinterpret_cast<const uint8_t*>(element->devName),
                                      sizeof(element->devName));
        });
    }
    if (rc == OK) {
        *out = ctx;
        return OK;
    }

    // Nothing of a failed connection stays behind.
    DeviceIo_DisConnect_Ex(handle, &copy);
    COSAPI_Inner_FreeContext(ctx);
    return rc;
}

uint32_t COSAPI_DisConnect(_COSAPIContext* ctx, const _cosDeviceContext* settings) {
    if (ctx == nullptr) {
        return ARGUMENTBAD;
    }
    _cosDeviceContext copy;
    BaseAPIEx::init_cosctx(settings, &copy);

    DevAPI* devAPI = ctx->instance != nullptr ? ctx->instance->devAPI() : nullptr;
    uint32_t rc = NOT_SUPPORTED;
    if (devAPI != nullptr) {
        rc = guarded([&] { return devAPI->uninitdevice(ctx->handle, &copy); });
    }
    // A tear-down that failed left the transport connection open (a device
    // class ends its sessions before it disconnects); close it here so that
    // freeing the context does not lose it.
    if (rc != OK && ctx->handle != nullptr) {
        DeviceIo_DisConnect_Ex(static_cast<DeviceIoHandle*>(ctx->handle), &copy);
    }
    COSAPI_Inner_FreeContext(ctx);
    return rc;
}

uint32_t COSAPI_DevTypeFromCOSType(_COSAPI_COSTYPE cosType, _DEV_DEVTYPE* out) {
    if (out == nullptr) {
        return ARGUMENTBAD;
    }
    _DEV_DEVTYPE devType = 0;
    const uint32_t rc = COSFactory::devTypeFromCOSType(cosType, &devType);
    if (rc == OK) {
        *out = devType;
    }
    return rc;
}

uint32_t COSAPI_COSTypesFromDevType(_DEV_DEVTYPE devType, _COSAPI_COSTYPE* list, size_t* count) {
    return COSFactory::cosTypesFromDevType(devType, list, count);
}

uint32_t COSAPI_Inner_InitContext(_COSAPIContext** out, void* handle, _COSAPI_COSTYPE cosType) {
    if (out == nullptr) {
        return ARGUMENTBAD;
    }
    auto* ctx = static_cast<_COSAPIContext*>(std::calloc(1, sizeof(_COSAPIContext)));
    if (ctx == nullptr) {
        *out = nullptr;
        return HOST_MEMORY;
    }
    COSInstance* instance = nullptr;
    const uint32_t rc = guarded([&] { return COSFactory::getCOSInstance(handle, cosType, &instance); });
    if (rc != OK) {
        std::free(ctx);
        *out = nullptr;
        return rc;
    }
    ctx->handle = handle;
    ctx->instance = instance;
    ctx->cosType = cosType;
    *out = ctx;
    return OK;
}

uint32_t COSAPI_Inner_FreeContext(_COSAPIContext* ctx) {
    if (ctx == nullptr) {
        return OK;
    }
    if (ctx->instance != nullptr) {
        COSFactory::releaseCOSInstance(ctx->instance);
    }
    std::free(ctx);
    return OK;
}

bool COSAPI_Inner_IsDiskDevice(_DEV_DEVTYPE devType) {
    return std::find(std::begin(kDiskDevTypes), std::end(kDiskDevTypes), devType) != std::end(kDiskDevTypes);
}

}  // extern "C"

namespace {

// Copies the text [begin, end) with its terminator into a buffer of cap bytes.
uint32_t copyPart(const char* begin, const char* end, char* out, size_t cap) {
    const auto length = static_cast<size_t>(end - begin);
    if (cap < length + 1) {
        return BUFFER_TOO_SMALL;
    }
    std::memcpy(out, begin, length);
    out[length] = '\0';
    return OK;
}

// The text between the next two "&" at or after from; false when either is missing.
bool findPart(const char* from, const char** begin, const char** end) {
    const char* first = std::strchr(from, '&');
    if (first == nullptr) {
        return false;
    }
    const char* second = std::strchr(first + 1, '&');
    if (second == nullptr) {
        return false;
    }
    *begin = first + 1;
    *end = second;
    return true;
}

constexpr size_t kDiskNamePartSize = 512;

}  // namespace

extern "C" {

uint32_t COSAPI_Inner_GetDiskSeperateNames(const char* name, char* partA, size_t capA, char* partB, size_t capB,
                                           char* partC, size_t capC, size_t* number) {
    if (name == nullptr || partA == nullptr || partB == nullptr || partC == nullptr || number == nullptr) {
        return ARGUMENTBAD;
    }
    const char* begin = nullptr;
    const char* end = nullptr;
    if (!findPart(name, &begin, &end)) {
        return DEVNAME_PARSE_FAIL;
    }
    uint32_t rc = copyPart(begin, end, partA, capA);
    if (rc != OK) {
        return rc;
    }
    if (!findPart(end + 1, &begin, &end)) {
        return DEVNAME_PARSE_FAIL;
    }
    rc = copyPart(begin, end, partB, capB);
    if (rc != OK) {
        return rc;
    }

    // A signed decimal size right after the fourth "&".
    const char* digits = end + 1;
    char* numberEnd = nullptr;
    const long long value = std::strtoll(digits, &numberEnd, 10);
    if (numberEnd == digits) {
        return ARGUMENTBAD;
    }
    *number = static_cast<size_t>(value);

    const char* hash = std::strchr(end + 1, '#');
    if (hash == nullptr) {
        return DEVNAME_PARSE_FAIL;
    }
    return copyPart(hash + 1, hash + 1 + std::strlen(hash + 1), partC, capC);
}

uint32_t ZQ_COSAPI_Inner_IsDiskNameNeedUpdate(const char* oldName, const char* newName, uint8_t* same,
                                              uint8_t* newer) {
    if (oldName == nullptr || newName == nullptr || same == nullptr || newer == nullptr) {
        return ARGUMENTBAD;
    }
    struct Parts {
        char a[kDiskNamePartSize];
        char b[kDiskNamePartSize];
        char c[kDiskNamePartSize];
        size_t number;
    };
    Parts parts[2];
    const char* names[] = {oldName, newName};
    for (int i = 0; i < 2; ++i) {
        Parts& p = parts[i];
        const uint32_t rc = COSAPI_Inner_GetDiskSeperateNames(names[i], p.a, sizeof(p.a), p.b, sizeof(p.b), p.c,
                                                              sizeof(p.c), &p.number);
        if (rc == BUFFER_TOO_SMALL) {
            return DEVNAME_PARSE_FAIL;
        }
        if (rc != OK) {
            return rc;
        }
    }
    const Parts& older = parts[0];
    const Parts& current = parts[1];
    if (std::strcmp(older.a, current.a) == 0 && std::strcmp(older.b, current.b) == 0 &&
        std::strcmp(older.c, current.c) == 0) {
        *same = 1;
        *newer = older.number < current.number ? 1 : 0;
    } else {
        *same = 0;
        *newer = 0;
    }
    return OK;
}

}  // extern "C"
