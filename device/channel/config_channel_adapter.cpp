/*
 * Forwards each of the three ConfigChannel operations to the matching ConfigChannelApi entry point
 * with the same arguments, so the records' changes go through the entry points' per-name setter
 * locks and transactions.
 */
#include "device/channel/config_channel_adapter.h"

#include "device/channel/config_channel_api.h"

bool RecordLayerConfigChannel::GetItems(int key1, int key2, std::list<ConfigChanItem>& items, int* result) {
  return ConfigChannelApi::getConfigChanItems(key1, key2, items, result);
}

bool RecordLayerConfigChannel::SetItem(int key1, int key2, const ConfigChanItem& item, int* result) {
  return ConfigChannelApi::setConfigChanItem(key1, key2, item, result);
}

bool RecordLayerConfigChannel::DeleteItem(int key1, int key2, const ConfigChanItem& item, int* result,
                                          bool* notFound) {
  return ConfigChannelApi::deleteConfigChanItem(key1, key2, item, result, notFound);
}
