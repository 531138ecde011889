// The five dispatch entries, the user-device-type slots and the utility code
// conversion of the transport layer.
#include "DeviceIo/DeviceIo.h"

#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <new>
#include <unordered_map>

#include "DeviceIo/CommUtility/CommUtilRet.h"
#include "DeviceIo/DeviceCatalogue.h"
#include "DeviceIo/DeviceIoRet.h"
#include "DeviceIo/OwedAnswers.h"

namespace {

// One name buffer serves every transport's enumerator in turn.
constexpr uint32_t kEnumBufferBytes = 0x20000;

// Serialises the user-type operations among themselves; dispatch reads the
// slots without it.
std::mutex& userTypeMutex() {
    static std::mutex mutex;
    return mutex;
}

// What an Add publishes: a copy of the entries it was given and the records
// of its type with that copy and without list.
struct KeptRecord {
    DevFuncList copy;
    DeviceSlot listed;
    DeviceSlot unlisted;
};

struct KeptKey {
    uint32_t devType;
    DevFuncList entries;

    bool operator==(const KeptKey& other) const {
        const DevFuncList& a = entries;
        const DevFuncList& b = other.entries;
        return devType == other.devType && a.EnumDevice == b.EnumDevice && a.Connect == b.Connect &&
               a.DisConnect == b.DisConnect && a.SendCmd == b.SendCmd && a.Reset == b.Reset;
    }
};

struct KeptKeyHash {
    size_t operator()(const KeptKey& key) const noexcept {
        const uintptr_t words[] = {key.devType,
                                   reinterpret_cast<uintptr_t>(key.entries.EnumDevice),
                                   reinterpret_cast<uintptr_t>(key.entries.Connect),
                                   reinterpret_cast<uintptr_t>(key.entries.DisConnect),
                                   reinterpret_cast<uintptr_t>(key.entries.SendCmd),
                                   reinterpret_cast<uintptr_t>(key.entries.Reset)};
        size_t hash = 0;
        for (uintptr_t word : words) hash = (hash ^ std::hash<uintptr_t>{}(word)) * 0x100000001b3ull;
        return hash;
    }
};

// The record an Add of this type and entries publishes. Every record and
// copy lives until the process ends: an enumeration or a connect on another
// thread may still be reading a record its slot dropped, and an open
// connection calls through its list until it is disconnected. An Add of a
// type and entries already kept takes that record, found by hash, so
// repeated adds and deletes do not grow the set. The set is never destroyed,
// so it outlives any call still running at exit. Null when memory runs out.
// Called under userTypeMutex.
const DeviceSlot* keptRecord(uint32_t devType, const DevFuncList& list) noexcept {
    try {
        static auto& kept = *new std::unordered_map<KeptKey, KeptRecord, KeptKeyHash>;
        const auto [it, added] = kept.try_emplace(KeptKey{devType, list});
        KeptRecord& record = it->second;
        if (added) {
            // A node keeps its place in the map, so the records may point into it.
            record.copy = list;
            record.unlisted = DeviceSlot{devType, nullptr, nullptr};
            record.listed = DeviceSlot{devType, &record.copy, &record.unlisted};
        }
        return &record.listed;
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

// One load gives a slot's type and the list stored with it.
const DeviceSlot* readSlot(size_t slot) { return g_DevSlots[slot].load(); }

const DeviceSlot* findSlot(uint32_t devType) {
    for (size_t slot = 0; slot < kDeviceIoSlotCount; ++slot) {
        const DeviceSlot* record = readSlot(slot);
        if (record->devType == devType) return record;
    }
    return nullptr;
}

int findUserSlot(uint32_t devType) {
    for (size_t slot = kDeviceIoFirstUserSlot; slot < kDeviceIoSlotCount; ++slot) {
        if (readSlot(slot)->devType == devType) return static_cast<int>(slot);
    }
    return -1;
}

// Walks one transport's path buffer into the records. Returns 0 or the code
// that ends the whole enumeration.
uint32_t collectPaths(const char* buffer, uint32_t size, uint32_t n, uint32_t devType, DeviceIoEnumRecord* records,
                      uint32_t capacity, uint32_t* found, bool* overflow) {
    // A transport that reports more than the buffer holds is read only up to
    // the buffer's end.
    const uint32_t limit = size < kEnumBufferBytes ? size : kEnumBufferBytes;
    uint32_t offset = 0;
    for (uint32_t i = 0; i < n; ++i) {
        if (offset >= limit) return DeviceIoRet::DEVNAME_PARSE_FAIL;
        const char* path = buffer + offset;
        const size_t length = strnlen(path, limit - offset);
        if (length == limit - offset) return DeviceIoRet::DEVNAME_PARSE_FAIL;  // no NUL inside the size
        if (records != nullptr) {
            if (*found >= capacity) {
                *overflow = true;
            } else if (!*overflow) {
                if (length >= kDeviceIoPathSize) return DeviceIoRet::DEVNAME_TOO_LONG;
                DeviceIoEnumRecord& record = records[*found];
                std::memset(record.path, 0, sizeof(record.path));
                std::memcpy(record.path, path, length + 1);
                record.devType = devType;
            }
        }
        ++*found;
        offset += static_cast<uint32_t>(length) + 1;
    }
    return DeviceIoRet::OK;
}

}  // namespace

extern "C" uint32_t DeviceIo_EnumDevice_Ex(void* context, DeviceIoEnumRecord* records, uint32_t* count) {
    if (count == nullptr) return DeviceIoRet::ARGUMENTBAD;
    const uint32_t capacity = *count;
    char* buffer = static_cast<char*>(std::malloc(kEnumBufferBytes));
    if (buffer == nullptr) return DeviceIoRet::HOST_MEMORY;

    uint32_t found = 0;
    bool overflow = false;
    for (size_t slot = 0; slot < kDeviceIoSlotCount; ++slot) {
        const DeviceSlot* record = readSlot(slot);
        const DevFuncList* list = record->list;
        if (list == nullptr || list->EnumDevice == nullptr) continue;
        std::memset(buffer, 0, kEnumBufferBytes);
        uint32_t size = kEnumBufferBytes;
        uint32_t n = 0;
        // A transport that fails contributes nothing.
        if (list->EnumDevice(context, buffer, &size, &n) != DeviceIoRet::OK) continue;
        const uint32_t result =
            collectPaths(buffer, size, n, record->devType, records, capacity, &found, &overflow);
        if (result != DeviceIoRet::OK) {
            std::free(buffer);
            return result;
        }
    }
    *count = found;
    std::free(buffer);
    return overflow ? DeviceIoRet::BUFFER_TOO_SMALL : DeviceIoRet::OK;
}

extern "C" uint32_t DeviceIo_Connect_Ex(const DeviceIoEnumRecord* record, const _cosDeviceContext* ctx,
                                        DeviceIoHandle** out) {
    if (out == nullptr) return DeviceIoRet::ARGUMENTBAD;
    *out = nullptr;
    if (record == nullptr) return DeviceIoRet::ARGUMENTBAD;

    const DeviceSlot* slot = findSlot(record->devType);
    if (slot == nullptr) return DeviceIoRet::DEVTYPE_INVALID;
    const DevFuncList* list = slot->list;
    if (list == nullptr || list->Connect == nullptr) return DeviceIoRet::DEV_FUNC_INVALID;
    // The transport gets only a path that ends inside the record.
    if (std::memchr(record->path, '\0', sizeof(record->path)) == nullptr) return DeviceIoRet::DEVNAME_TOO_LONG;

    auto* handle = new (std::nothrow) DeviceIoHandle{};
    if (handle == nullptr) return DeviceIoRet::HOST_MEMORY;
    const uint32_t result = list->Connect(record->path, ctx, &handle->transport);
    if (result != DeviceIoRet::OK) {
        delete handle;
        return result;
    }
    handle->devType = record->devType;
    handle->funcs = list;
    OwedAnswers::attach(handle, handle->transport, record->path);
    *out = handle;
    return DeviceIoRet::OK;
}

extern "C" uint32_t DeviceIo_DisConnect_Ex(DeviceIoHandle* handle, const _deviceContext* ctx) {
    if (handle == nullptr) return DeviceIoRet::ARGUMENTBAD;
    if (handle->funcs == nullptr || handle->funcs->DisConnect == nullptr) return DeviceIoRet::DEV_FUNC_INVALID;
    const uint32_t result = handle->funcs->DisConnect(handle->transport, ctx);
    // A failed disconnect keeps the handle valid for another try.
    if (result == DeviceIoRet::OK) {
        OwedAnswers::detach(handle);
        delete handle;
    }
    return result;
}

extern "C" uint32_t DeviceIo_SendCmd_Ex(DeviceIoHandle* handle, const _deviceContext* ctx, const unsigned char* in,
                                        uint32_t inLen, unsigned char* out, uint32_t* outLen) {
    if (handle == nullptr) return DeviceIoRet::ARGUMENTBAD;
    if (handle->funcs == nullptr || handle->funcs->SendCmd == nullptr) return DeviceIoRet::DEV_FUNC_INVALID;
    return handle->funcs->SendCmd(handle->transport, ctx, in, inLen, out, outLen);
}

extern "C" uint32_t DeviceIo_Reset_Ex(DeviceIoHandle* handle, const _deviceContext* ctx, unsigned char* out,
                                      uint32_t* outLen) {
    if (handle == nullptr) return DeviceIoRet::ARGUMENTBAD;
    if (handle->funcs == nullptr || handle->funcs->Reset == nullptr) return DeviceIoRet::DEV_FUNC_INVALID;
    return handle->funcs->Reset(handle->transport, ctx, out, outLen);
}

extern "C" uint32_t DeviceIo_MarkAnswerOwed(DeviceIoHandle* handle, uint32_t owed, uint64_t waitedMs) {
    if (handle == nullptr) return DeviceIoRet::ARGUMENTBAD;
    switch (owed) {
    case kDeviceIoOwedRest:
        OwedAnswers::markOwed(handle, OwedAnswers::Owed::Rest, waitedMs);
        return DeviceIoRet::OK;
    case kDeviceIoOwedWhole:
        OwedAnswers::markOwed(handle, OwedAnswers::Owed::Whole, waitedMs);
        return DeviceIoRet::OK;
    case kDeviceIoOwedAsLastRead:
        OwedAnswers::markAsLastRead(handle);
        return DeviceIoRet::OK;
    case kDeviceIoOwedWholeAsLastRead:
        OwedAnswers::markAsLastRead(handle, true, waitedMs);
        return DeviceIoRet::OK;
    default:
        return DeviceIoRet::ARGUMENTBAD;
    }
}

extern "C" uint32_t DeviceIo_StartCommand(DeviceIoHandle* handle) {
    if (handle == nullptr) return DeviceIoRet::ARGUMENTBAD;
    OwedAnswers::startCommand(handle);
    return DeviceIoRet::OK;
}

extern "C" uint32_t DeviceIo_GetUserDevFuncList(uint32_t devType, DevFuncList* out) {
    if (devType == 0) return DeviceIoRet::ARGUMENTBAD;
    std::lock_guard<std::mutex> guard(userTypeMutex());
    const int slot = findUserSlot(devType);
    if (slot < 0) return DeviceIoRet::DEVTYPE_INVALID;
    const DevFuncList* list = readSlot(slot)->list;
    if (list == nullptr) return DeviceIoRet::DEV_FUNC_INVALID;
    if (out != nullptr) *out = *list;
    return DeviceIoRet::OK;
}

// A record a slot drops, built in or kept by an Add, is only detached
// (keptRecord). Each change is one store of a whole record: a reader sees
// the slot before or after it, never a type with another record's list.
extern "C" uint32_t DeviceIo_AddUserDeviceType(uint32_t devType, const DevFuncList* list) {
    if (devType == 0 || list == nullptr) return DeviceIoRet::ARGUMENTBAD;
    std::lock_guard<std::mutex> guard(userTypeMutex());
    int slot = findUserSlot(devType);
    if (slot < 0) slot = findUserSlot(0);
    if (slot < 0) return DeviceIoRet::DEVTYPE_INVALID;
    const DeviceSlot* record = keptRecord(devType, *list);
    if (record == nullptr) {
        // The slot keeps its type, without list; a free slot stays free.
        g_DevSlots[slot].store(unlistedSlot(readSlot(slot)));
        return DeviceIoRet::HOST_MEMORY;
    }
    g_DevSlots[slot].store(record);
    return DeviceIoRet::OK;
}

extern "C" uint32_t DeviceIo_DeleteUserDeviceType(uint32_t devType) {
    if (devType == 0) return DeviceIoRet::ARGUMENTBAD;
    std::lock_guard<std::mutex> guard(userTypeMutex());
    const int slot = findUserSlot(devType);
    if (slot < 0) return DeviceIoRet::DEVTYPE_INVALID;
    g_DevSlots[slot].store(&kFreeDeviceSlot);
    return DeviceIoRet::OK;
}

extern "C" uint32_t DEVComm_CommUtilRetConvert(uint32_t code) {
    if (code == UTIL_OK) return DeviceIoRet::OK;
    if (code == UTIL_ARGUMENTBAD) return DeviceIoRet::ARGUMENTBAD;
    // Lock creation, destruction and unlocking.
    if (code >= 0x80000003u && code <= 0x80000008u) return DeviceIoRet::MUTEX_ERROR;
    if (code == UTIL_NOT_SUPPORTED) return DeviceIoRet::CALL_NOT_SUPPORTED;
    if (code >= UTIL_CRYPTO_INIT_FAIL && code <= UTIL_CRYPTO_FAIL) return DeviceIoRet::CRYPTO_FAIL;
    return DeviceIoRet::UNKOWN;
}
