// The look-ups of the key areas: containers by application and container
// id, and the table of session keys by handle.
#pragma once

#include <cstdint>

#include "sim/skf/SkfCard.h"

namespace skfsim {

constexpr uint16_t kSwConditionsNotSatisfied = 0x6985;
constexpr uint16_t kSwNotSupported = 0x6A81;
constexpr uint16_t kSwStorageFull = 0x6A84;

// An algorithm id of SM1 (0x100), SSF33 (0x200) or SM4 (0x400), in any mode.
inline bool symmetricFamilyKnown(uint32_t algId) {
    const uint32_t family = algId & 0xFFFFFF00;
    return family == 0x100 || family == 0x200 || family == 0x400;
}

// 9000 when the application is open and holds the container, else 6A88.
inline uint16_t checkContainer(const CardState& state, uint16_t appId, uint16_t containerId) {
    auto app = state.applications.find(appId);
    if (app == state.applications.end() || !app->second.open) return kSwNotFound;
    return app->second.containers.count(containerId) != 0 ? kSwOk : kSwNotFound;
}

// Whether the user PIN of the application has been verified.
inline bool userVerified(const CardState& state, uint16_t appId) {
    auto app = state.applications.find(appId);
    return app != state.applications.end() && app->second.userVerified;
}

// The session key of that handle when it belongs to that container.
inline const SkfSessionKey* findSessionKey(const CardState& state, uint16_t appId, uint16_t containerId,
                                           uint16_t keyHandle) {
    auto key = state.sessionKeys.find(keyHandle);
    if (key == state.sessionKeys.end() || key->second.appId != appId || key->second.containerId != containerId)
        return nullptr;
    return &key->second;
}

// Stores a session key under the lowest free handle from 1; 0 when none is free.
inline uint16_t addSessionKey(CardState& state, SkfSessionKey key) {
    for (uint32_t handle = 1; handle <= 0xFFFF; ++handle) {
        const auto h = static_cast<uint16_t>(handle);
        if (state.sessionKeys.count(h) == 0) {
            state.sessionKeys.emplace(h, std::move(key));
            return h;
        }
    }
    return 0;
}

}  // namespace skfsim
