// Feeds arbitrary bytes to the document loader. Whatever loads must be
// written as text that loads again and is then written the same, and every
// element the child paths reach must answer its name, text and attributes.
#include <cstddef>
#include <cstdlib>
#include <string>

#include "platform/com/apartment.h"
#include "platform/com/com_error.h"
#include "platform/xml/xml.h"

using namespace xml;

namespace {

void Walk(IXMLDOMNode* node, int depth) {
  node->GetnodeName();
  node->Gettext();
  if (IXMLDOMNamedNodeMapPtr attributes = node->Getattributes()) {
    for (LONG i = 0; i < attributes->Getlength(); ++i) attributes->Getitem(i)->GetnodeValue();
  }
  if (depth == 0) return;
  IXMLDOMNodeListPtr children = node->selectNodes(L"./*");
  for (LONG i = 0; i < children->Getlength(); ++i) Walk(children->Getitem(i), depth - 1);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, size_t size) {
  static const bool ready = [] {
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    RegisterXmlClasses();
    return true;
  }();
  (void)ready;
  IXMLDOMDocumentPtr doc;
  if (FAILED(doc.CreateInstance(CLSID_DOMDocument60))) std::abort();
  if (doc->loadBytes(data, size) == VARIANT_FALSE) return 0;
  try {
    Walk(doc, 8);
    const std::string once = doc->saveBytes();
    if (doc->loadBytes(once.data(), once.size()) == VARIANT_FALSE) std::abort();
    if (doc->saveBytes() != once) std::abort();
  } catch (const _com_error&) {
    std::abort();
  }
  return 0;
}
