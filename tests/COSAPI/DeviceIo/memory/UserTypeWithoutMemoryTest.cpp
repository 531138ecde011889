// An Add of a user device type whose copy of the entries cannot be
// allocated: the test binary's operator new refuses while it runs.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cstring>

#include "DeviceIo/DeviceCatalogue.h"
#include "DeviceIo/DeviceIo.h"
#include "DeviceIo/DeviceIoRet.h"
#include "RefusedAllocations.h"

namespace {

std::atomic<int> g_connects{0};

uint32_t countingConnect(const char*, const _cosDeviceContext*, void** transport) {
    g_connects.fetch_add(1);
    *transport = &g_connects;
    return DeviceIoRet::OK;
}

uint32_t plainDisConnect(void*, const _deviceContext*) { return DeviceIoRet::OK; }

// An entry set no Add has been given before in this process, so that an Add
// of it must make a copy. Its Reset is a stand-in address, never called.
DevFuncList freshEntries() {
    static uintptr_t next = 0x7000;
    DevFuncList list{nullptr, countingConnect, plainDisConnect, nullptr, nullptr};
    list.Reset = reinterpret_cast<DeviceIo_ResetFn>(next);
    next += 0x10;
    return list;
}

using Slots = std::array<const DeviceSlot*, kDeviceIoSlotCount>;

Slots slotRecords() {
    Slots records{};
    for (size_t slot = 0; slot < kDeviceIoSlotCount; ++slot) records[slot] = g_DevSlots[slot].load();
    return records;
}

int userSlotOf(uint32_t devType) {
    for (size_t slot = kDeviceIoFirstUserSlot; slot < kDeviceIoSlotCount; ++slot) {
        if (g_DevSlots[slot].load()->devType == devType) return static_cast<int>(slot);
    }
    return -1;
}

uint32_t addWithoutMemory(uint32_t devType, const DevFuncList& list) {
    const int refusedBefore = RefusedAllocations::refused();
    uint32_t result = 0;
    {
        RefusedAllocations refuse;
        result = DeviceIo_AddUserDeviceType(devType, &list);
    }
    EXPECT_GT(RefusedAllocations::refused(), refusedBefore) << "the Add allocated nothing";
    return result;
}

uint32_t connectType(uint32_t devType) {
    DeviceIoEnumRecord record{};
    record.devType = devType;
    std::strcpy(record.path, "p0");
    DeviceIoHandle* handle = nullptr;
    const uint32_t result = DeviceIo_Connect_Ex(&record, nullptr, &handle);
    if (handle != nullptr) {
        EXPECT_EQ(DeviceIo_DisConnect_Ex(handle, nullptr), DeviceIoRet::OK);
    }
    return result;
}

constexpr uint32_t kUserType = 0x6000;
constexpr uint32_t kNewType = 0x6001;
// A built-in row that lies in the user slots.
constexpr uint32_t kBuiltinType = 117;

TEST(RefusedAllocations, RefuseOnlyWhileAskedAndOnlyOnTheirThread) {
    const int before = RefusedAllocations::refused();
    {
        RefusedAllocations refuse(1);
        EXPECT_EQ(new (std::nothrow) int(1), nullptr);
        int* second = new (std::nothrow) int(2);
        EXPECT_NE(second, nullptr);
        delete second;
    }
    {
        RefusedAllocations refuse;
        EXPECT_THROW((void)new int(3), std::bad_alloc);
    }
    EXPECT_EQ(RefusedAllocations::refused(), before + 2);
    int* allowed = new int(4);
    EXPECT_EQ(*allowed, 4);
    delete allowed;
}

// A type in its slot, given new entries with no memory for their copy, keeps
// its slot without list; no other slot changes, and an Add with memory later
// fills the same slot.
TEST(UserTypeWithoutMemory, APresentTypeKeepsItsSlotWithoutList) {
    const struct {
        const char* name;
        uint32_t devType;
        void (*before)();
    } cases[] = {
        {"user type with a list",
         kUserType,
         [] {
             const DevFuncList list = freshEntries();
             ASSERT_EQ(DeviceIo_AddUserDeviceType(kUserType, &list), DeviceIoRet::OK);
         }},
        {"user type already left without list",
         kUserType,
         [] {
             const DevFuncList list = freshEntries();
             ASSERT_EQ(DeviceIo_AddUserDeviceType(kUserType, &list), DeviceIoRet::OK);
             ASSERT_EQ(addWithoutMemory(kUserType, freshEntries()), DeviceIoRet::HOST_MEMORY);
         }},
        {"built-in row", kBuiltinType, [] {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Slots initial = slotRecords();
        c.before();
        const int slot = userSlotOf(c.devType);
        ASSERT_GE(slot, 0);
        const Slots before = slotRecords();

        EXPECT_EQ(addWithoutMemory(c.devType, freshEntries()), DeviceIoRet::HOST_MEMORY);

        const DeviceSlot* record = g_DevSlots[slot].load();
        EXPECT_EQ(record->devType, c.devType);
        EXPECT_EQ(record->list, nullptr);
        const Slots after = slotRecords();
        for (size_t other = 0; other < kDeviceIoSlotCount; ++other) {
            if (other != static_cast<size_t>(slot)) {
                EXPECT_EQ(after[other], before[other]) << "slot " << other;
            }
        }
        DevFuncList got{};
        EXPECT_EQ(DeviceIo_GetUserDevFuncList(c.devType, &got), DeviceIoRet::DEV_FUNC_INVALID);
        const int connects = g_connects.load();
        EXPECT_EQ(connectType(c.devType), DeviceIoRet::DEV_FUNC_INVALID);
        EXPECT_EQ(g_connects.load(), connects);

        const DevFuncList later = freshEntries();
        ASSERT_EQ(DeviceIo_AddUserDeviceType(c.devType, &later), DeviceIoRet::OK);
        EXPECT_EQ(userSlotOf(c.devType), slot);
        ASSERT_EQ(DeviceIo_GetUserDevFuncList(c.devType, &got), DeviceIoRet::OK);
        EXPECT_EQ(got.Reset, later.Reset);
        EXPECT_EQ(connectType(c.devType), DeviceIoRet::OK);
        EXPECT_EQ(g_connects.load(), connects + 1);

        // Back to the catalogue as it was.
        for (size_t each = 0; each < kDeviceIoSlotCount; ++each) g_DevSlots[each] = initial[each];
    }
}

// A type not in the catalogue, with no memory for its copy, takes no slot.
TEST(UserTypeWithoutMemory, ANewTypeLeavesTheFreeSlotFree) {
    const Slots before = slotRecords();
    const int freeSlot = userSlotOf(0);
    ASSERT_GE(freeSlot, 0);

    EXPECT_EQ(addWithoutMemory(kNewType, freshEntries()), DeviceIoRet::HOST_MEMORY);

    const Slots after = slotRecords();
    for (size_t slot = 0; slot < kDeviceIoSlotCount; ++slot) EXPECT_EQ(after[slot], before[slot]) << "slot " << slot;
    EXPECT_EQ(g_DevSlots[freeSlot].load(), &kFreeDeviceSlot);
    DevFuncList got{};
    EXPECT_EQ(DeviceIo_GetUserDevFuncList(kNewType, &got), DeviceIoRet::DEVTYPE_INVALID);
    EXPECT_EQ(connectType(kNewType), DeviceIoRet::DEVTYPE_INVALID);

    const DevFuncList later = freshEntries();
    ASSERT_EQ(DeviceIo_AddUserDeviceType(kNewType, &later), DeviceIoRet::OK);
    EXPECT_EQ(userSlotOf(kNewType), freeSlot);
    EXPECT_EQ(DeviceIo_DeleteUserDeviceType(kNewType), DeviceIoRet::OK);
}

}  // namespace
