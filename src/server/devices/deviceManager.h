// Owner of the one fingerprint device the service drives: finds it, connects
// it on the first request that needs it, probes it on every later request and
// connects anew when it has gone away.
#pragma once

#include <cstdint>

#include "fingerDevice.h"

class deviceManager {
public:
    // The singleton, made on first use.
    static deviceManager* getInstance();
    // Deletes the singleton (disconnecting its device); the next getInstance
    // makes a new one.
    static void deleteInstance();

    // Number of attached devices that the configuration accepts; connects nothing.
    static uint32_t getDeviceCount(uint64_t* count);

    ~deviceManager();
    deviceManager(const deviceManager&) = delete;
    deviceManager& operator=(const deviceManager&) = delete;

    // The connected device, connecting or probing it first. The device stays
    // owned by the manager.
    uint32_t getDevice(fingerDevice** device);
    uint32_t connect();
    uint32_t disconnect();
    // A client has left the bus: the claim it holds on the device, if any,
    // is dropped. Nothing is connected or probed.
    uint32_t dropClaimer(const char* claimer);

private:
    deviceManager() = default;

    static deviceManager* m_instance;
    bool m_connected = false;
    fingerDevice* m_device = nullptr;
};
