// What the HID tests through the library share: an emulated bus, a way to
// wait for a device to be listed under a COS type, and a check that no lock
// of a device path is left held.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "COSAPI.h"
#include "DeviceIo/CommUtility/CommUtil.h"
#include "sim/usb/UsbSimTestbed.h"

namespace hidtest {

using Bytes = std::vector<uint8_t>;

// Waits until the device of the given name is listed under cosType.
inline bool Listed(const std::string& name, _COSAPI_COSTYPE cosType, _COSAPI_ENUM_ELEMENT* found) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (std::chrono::steady_clock::now() < deadline) {
        size_t count = 0;
        if (COSAPI_EnumDevice(nullptr, nullptr, &count) == OK && count != 0) {
            std::vector<_COSAPI_ENUM_ELEMENT> elements(count);
            if (COSAPI_EnumDevice(nullptr, elements.data(), &count) == OK) {
                for (size_t i = 0; i < count; ++i) {
                    if (elements[i].cosType == cosType && name == elements[i].devName) {
                        *found = elements[i];
                        return true;
                    }
                }
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

// Whether another thread can take the named lock at once: a lock left held
// by a failed exchange would keep it waiting.
inline bool LockIsFree(const std::string& name) {
    auto taken = std::async(std::launch::async, [name] {
        void* lock = nullptr;
        if (CommUtil_Mutex_Init(name.c_str(), &lock) != 0) return false;
        const bool ok = CommUtil_Mutex_Lock(lock) == 0;
        if (ok) CommUtil_Mutex_Unlock(lock);
        CommUtil_Mutex_Destroy(lock);
        return ok;
    });
    if (taken.wait_for(std::chrono::seconds(3)) != std::future_status::ready) {
        // The thread is stuck on a held lock; the test fails and ends.
        ADD_FAILURE() << name << " is held";
        std::abort();
    }
    return taken.get();
}

// The first report of a command train with the default format.
inline Bytes FirstReport(const Bytes& command) {
    Bytes report{'T', 'R', 'V', 'X', 0xC0, static_cast<uint8_t>(command.size() >> 8),
                 static_cast<uint8_t>(command.size())};
    const size_t part = std::min<size_t>(command.size(), 57);
    report.insert(report.end(), command.begin(), command.begin() + static_cast<long>(part));
    report.resize(64, 0);
    return report;
}

}  // namespace hidtest
