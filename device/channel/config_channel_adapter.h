// RecordLayerConfigChannel: the records' view of the device configuration
// channel (records/config_channel.h) over the channel's entry points
// (config_channel_api.h). Holds nothing; usable from any thread the entry
// points are.
#pragma once

#include "records/config_channel.h"

class RecordLayerConfigChannel final : public ConfigChannel {
 public:
  bool GetItems(int key1, int key2, std::list<ConfigChanItem>& items, int* result) override;
  bool SetItem(int key1, int key2, const ConfigChanItem& item, int* result) override;
  bool DeleteItem(int key1, int key2, const ConfigChanItem& item, int* result, bool* notFound) override;
};
