#include "device/channel/config_channel_api.h"

#include <algorithm>
#include <cwctype>
#include <functional>
#include <mutex>
#include <string>

#include "device/channel/config_channel_impl.h"

namespace {

// The lock of the setters of one owner and name, one of a fixed set: names
// that share a lock only wait for each other. Names are hashed without
// their case, since a server may compare them so, and owner ids below 1
// as the one "none" they all stand for.
std::mutex& SetterLock(int serverConfigId, int userConfigId, const std::wstring& name) {
  static std::mutex locks[64];
  std::wstring folded(name);
  for (wchar_t& c : folded) c = static_cast<wchar_t>(std::towlower(static_cast<wint_t>(c)));
  std::size_t hash = std::hash<std::wstring>{}(folded);
  hash = hash * 31 + static_cast<std::size_t>(static_cast<unsigned>(std::max(serverConfigId, 0)));
  hash = hash * 31 + static_cast<std::size_t>(static_cast<unsigned>(std::max(userConfigId, 0)));
  return locks[hash % 64];
}

}  // namespace

namespace ConfigChannelApi {

bool getConfigChanItems(int serverConfigId, int userConfigId, std::list<ConfigChanItem>& items, int* result) {
  CConfigChannelImpl channel;
  return channel.GetItems(serverConfigId, userConfigId, items, result);
}

bool setConfigChanItem(int serverConfigId, int userConfigId, const ConfigChanItem& item, int* result) {
  std::lock_guard<std::mutex> hold(SetterLock(serverConfigId, userConfigId, item.semanticId));
  // The insert looks the name up inside its own transaction and updates
  // the item it finds there, so no look-up before it is needed.
  CConfigChannelImpl channel;
  return channel.InsertItem(serverConfigId, userConfigId, item, result);
}

bool deleteConfigChanItem(int serverConfigId, int userConfigId, const ConfigChanItem& item, int* result,
                          bool* notFound) {
  CConfigChannelImpl channel;
  return channel.DeleteItem(serverConfigId, userConfigId, item, result, notFound);
}

}  // namespace ConfigChannelApi
