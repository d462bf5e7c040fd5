// ConfigChannelApi: the entry points of the device configuration channel,
// the store of named configuration items the server keeps for handheld
// devices (config_channel_impl.h describes the tables, the item XML and the
// result codes).
//
// An owner is (serverConfigId, userConfigId): (server, user) a user's
// items, (server, 0) a server's, (0, 0) the global ones; 0 or less stands
// for none. Each call sets *result (0 on success) and answers true exactly
// when it is 0; each runs its statements on connections of the
// process-wide pool, inside one transaction per change, so that a failure
// leaves nothing half written.
//
// Threads: any thread in a COM apartment. Setters of one owner and name in
// this process run one after another, so two of them never store one name
// twice.
#pragma once

#include <list>

#include "records/config_chan_item.h"

namespace ConfigChannelApi {

// Appends every item of the owner to `items` (nothing for an owner
// without items). Result 4 when the items cannot be read; the items read
// before the failure stay appended.
bool getConfigChanItems(int serverConfigId, int userConfigId, std::list<ConfigChanItem>& items, int* result);
// Stores the item under its semanticId: an update when the owner has an
// item of that name (nothing is written when it is unchanged), else an
// insert. A user's new item joins the collection of the server's item of
// that name, else of the global one.
bool setConfigChanItem(int serverConfigId, int userConfigId, const ConfigChanItem& item, int* result);
// Removes the owner's item of the item's semanticId (a server's or global
// item's data row stays). Result 3 also when the owner has no such item;
// *notFound (may be null) is then true, and false for a delete that failed.
bool deleteConfigChanItem(int serverConfigId, int userConfigId, const ConfigChanItem& item, int* result,
                          bool* notFound = nullptr);

}  // namespace ConfigChannelApi
