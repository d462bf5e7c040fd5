// ConfigChanItem: one named item of the device configuration channel, as
// its callers fill it and its readers get it back.
//
// The value type `tableId` says which value pair holds the item's values:
// 1 the byte blocks, 2 the integers, any other the texts. `semanticId` is
// the item's name, unique per owner. `fieldAttr0` and `fieldAttr1` are bits
// 0 and 1 of its attributes. A value; used by one thread at a time.
#pragma once

#include <cstdint>
#include <string>

#include "foundation/byte_buffer.h"

struct ConfigChanItem {
  static constexpr std::int32_t kBytes = 1;
  static constexpr std::int32_t kInteger = 2;

  std::wstring clientText;
  std::wstring serverText;
  std::int32_t clientInt = 0;
  std::int32_t serverInt = 0;
  ByteBuffer clientBytes;
  ByteBuffer serverBytes;
  std::wstring semanticId;
  std::int32_t tableId = 0;
  bool fieldAttr0 = false;
  bool fieldAttr1 = false;
};
