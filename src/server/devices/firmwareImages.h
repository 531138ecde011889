// The firmware images of the two USB module models that the service carries.
// Their bytes are made at build time by tools/fwimage (development images in
// the download format of the modules' loaders); their lengths and version
// texts are fixed here, and the generator takes them from this header so the
// two can never disagree.
#pragma once

#include <cstddef>
#include <cstdint>

// The 0x9c6d:0x7081 model (COS type 202, loader 204).
constexpr size_t kFirmwareBytesKvz7081 = 247072;
constexpr char g_firmware_version_kvz_7081[] = "V1.0.9_01|";
extern const uint8_t g_firmware_data_kvz_7081[kFirmwareBytesKvz7081];

// The zq460 model (COS type 194, loader 185).
constexpr size_t kFirmwareBytesZq460 = 188464;
constexpr char g_firmware_version_zq460[] = "V3.0.61_01|";
extern const uint8_t g_firmware_data_zq460[kFirmwareBytesZq460];
