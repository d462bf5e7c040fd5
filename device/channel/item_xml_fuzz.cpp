// Feeds arbitrary bytes to the item XML reader: the first byte is the row's
// value type, the rest the stored XML. An item that reads must be written
// as XML that reads back to the same item (the values of its final type).
#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "device/channel/config_channel_impl.h"
#include "platform/com/apartment.h"

namespace {

bool Same(const ByteBuffer& a, const ByteBuffer& b) {
  return a.GetSize() == b.GetSize() && (a.GetSize() == 0 || std::memcmp(a.GetData(), b.GetData(), a.GetSize()) == 0);
}

// The same item as far as the XML carries it: the values of its type.
bool Same(const ConfigChanItem& a, const ConfigChanItem& b) {
  if (a.semanticId != b.semanticId || a.tableId != b.tableId || a.fieldAttr0 != b.fieldAttr0 ||
      a.fieldAttr1 != b.fieldAttr1) {
    return false;
  }
  if (a.tableId == ConfigChanItem::kBytes) return Same(a.clientBytes, b.clientBytes) && Same(a.serverBytes, b.serverBytes);
  if (a.tableId == ConfigChanItem::kInteger) return a.clientInt == b.clientInt && a.serverInt == b.serverInt;
  return a.clientText == b.clientText && a.serverText == b.serverText;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, size_t size) {
  static const bool ready = SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED));
  static CConfigChannelImpl channel;
  if (!ready || size == 0) return 0;
  xml::RegisterXmlClasses();
  xml::IXMLDOMDocumentPtr document;
  if (FAILED(document.CreateInstance(xml::CLSID_DOMDocument60))) std::abort();
  if (document->loadBytes(data + 1, size - 1) == VARIANT_FALSE) return 0;
  ConfigChanItem item;
  if (!channel.ParseItemXml(document, item, data[0] % 4, L"name")) return 0;

  std::wstring xml;
  int result = -1;
  if (!channel.BuildItemXml(item, xml, &result) || document->loadXML(xml.c_str()) == VARIANT_FALSE) std::abort();
  ConfigChanItem again;
  if (!channel.ParseItemXml(document, again, -1, L"other") || !Same(again, item)) std::abort();
  return 0;
}
