// The sensor-bus family: the host drives a fingerprint sensor's SPI lines
// (reset, chip select, bus write and read, interrupt level) through a USB
// bridge. Family objects are owned by the device's COSInstance and deleted
// through this interface.
//
// Every operation takes the transport handle of the connection (held
// untyped) and the caller's settings (may be null) first and returns a
// library code.
#pragma once

#include <cstddef>
#include <cstdint>

#include "COSCommon.h"
#include "DeviceIo/DeviceContext.h"

class SPIAPI {
public:
    virtual ~SPIAPI() = 0;

    // Level 0 or any other value; nothing is read back.
    virtual uint32_t sensorSetReset(void* handle, const _cosDeviceContext* settings, uint8_t level) = 0;
    virtual uint32_t setCS(void* handle, const _cosDeviceContext* settings, uint8_t level) = 0;
    // At most 65,535 bytes travel in one write.
    virtual uint32_t spiWrite(void* handle, const _cosDeviceContext* settings, const uint8_t* data,
                              size_t length) = 0;
    // *length: bytes wanted on entry (at most 65,535), bytes received on
    // return. buffer null: the read still runs and *length gets the count; a
    // short *length gives "BUFFER_TOO_SMALL" with *length unchanged.
    virtual uint32_t spiRead(void* handle, const _cosDeviceContext* settings, uint8_t* buffer, size_t* length) = 0;
    // The level byte the bridge reports.
    virtual uint32_t getIntLevel(void* handle, const _cosDeviceContext* settings, uint8_t* level) = 0;
};

inline SPIAPI::~SPIAPI() = default;
