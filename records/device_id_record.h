// DeviceIDRecord: the device type and PIN of one user's device as the
// configuration database and its callers pass them: a flat block of 20
// bytes (int32 DeviceType, uint32 PIN, 12 bytes that are written as zero and
// never read), copied whole into callers' buffers.
//
// Plain data; it belongs to its holder, any thread.
#pragma once

#include <cstdint>

struct DeviceIDRecord {
  std::int32_t DeviceType = 0;
  std::uint32_t PIN = 0;
  std::uint8_t reserved[12] = {};
};
static_assert(sizeof(DeviceIDRecord) == 20);
