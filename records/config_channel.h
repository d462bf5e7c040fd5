// ConfigChannel: the device configuration channel as the certificate
// requests see it, so that records/ knows the channel only through this
// interface. device/channel implements it over its entry points; tests give
// their own. An owner is (channel key 1, channel key 2), as there.
//
// Each call sets *result (0 on success) and answers true exactly when it is
// 0. Threads: as the implementation's; the certificate requests call it
// from one thread. They call it outside the user lock, but for the delivery
// made as a freshly loaded user is cached, which runs under the user lock;
// an implementation therefore takes no lock of the user store and waits
// for nothing that is held under it (the lock rules are in
// configdb/users/user_store.h).
#pragma once

#include <list>

#include "records/config_chan_item.h"

class ConfigChannel {
 public:
  virtual ~ConfigChannel() = default;
  // Appends every item of the owner to `items`.
  virtual bool GetItems(int key1, int key2, std::list<ConfigChanItem>& items, int* result) = 0;
  // Stores the item under its name.
  virtual bool SetItem(int key1, int key2, const ConfigChanItem& item, int* result) = 0;
  // Removes the owner's item of the item's name; *notFound is true when
  // the owner had no such item (result 3), false for a delete that failed.
  virtual bool DeleteItem(int key1, int key2, const ConfigChanItem& item, int* result, bool* notFound) = 0;
};
