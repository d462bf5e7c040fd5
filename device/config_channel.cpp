// The device configuration channel as the configuration database reaches
// it (device/pager.h): the records' view of the channel over its entry
// points, from the channel library.
#include "device/channel/config_channel_adapter.h"
#include "device/pager.h"

ConfigChannel& GetDeviceConfigChannel() {
  static RecordLayerConfigChannel channel;
  return channel;
}
