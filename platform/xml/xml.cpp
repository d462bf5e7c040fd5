/*
 * Implements a small DOM document over libxml2. DocumentObject loads or builds a Tree, and each
 * node it hands out is a NodeObject that holds a shared pointer to that Tree along with the
 * libxml2 node. The node operations (name, text, XML, attributes, path selection, append and
 * remove) are free functions taking a NodeRef, so the document and its nodes behave alike. Nodes
 * taken out of the document are parked in Tree::detached instead of being freed, so node objects
 * outlive their removal and can be appended again. Errors are thrown as _com_error through Raise,
 * while loads report failure only through their VARIANT_BOOL result.
 */
#include "platform/xml/xml.h"

#include <libxml/globals.h>
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/valid.h>
#include <libxml/xmlIO.h>
#include <libxml/xmlerror.h>
#include <libxml/xmlsave.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <memory>
#include <mutex>
#include <string_view>
#include <vector>

#include "platform/com/apartment.h"
#include "platform/com/com_error.h"
#include "platform/win32/text.h"

namespace xml {
namespace {

using win32_internal::Utf8FromWide;
using win32_internal::WideFromUtf8;

// Every error this file reports leaves through here as a _com_error whose source is "XML".
[[noreturn]] void Raise(HRESULT hr, const wchar_t* description) {
  throw _com_error(hr, _bstr_t(L"XML"), _bstr_t(description));
}

// xmlInitParser runs once per process, before the first parse or document creation on any thread.
void EnsureLibxml() {
  static std::once_flag once;
  std::call_once(once, [] { xmlInitParser(); });
}

// A null BSTR gives an empty string; the BSTR's length bounds the conversion rather than a
// terminator.
std::string Utf8Of(const _bstr_t& text) {
  const wchar_t* chars = text;
  return chars == nullptr ? std::string() : Utf8FromWide(std::wstring_view(chars, text.length()));
}

// The pointer borrows the string's buffer, so the string must outlive each libxml2 call that reads
// it.
const xmlChar* Chars(const std::string& text) { return reinterpret_cast<const xmlChar*>(text.c_str()); }

// One parsed or built document and every node that was taken out of it.
// Nodes are never freed while the tree lives, so that every node object
// that points into it stays valid.
struct Tree {
  explicit Tree(xmlDocPtr d) : doc(d) {}
  ~Tree() {
    for (xmlNodePtr node : detached) xmlFreeNode(node);  // before the document: names may be in its dictionary
    xmlFreeDoc(doc);
  }
  Tree(const Tree&) = delete;
  Tree& operator=(const Tree&) = delete;

  // Unlinks the node and keeps it in detached, so its node objects stay valid and the destructor
  // frees it.
  void Detach(xmlNodePtr node) {
    xmlUnlinkNode(node);
    detached.push_back(node);
  }
  // Only drops the node from detached; the caller still unlinks it and links it in again.
  void Attach(xmlNodePtr node) {
    const auto at = std::find(detached.begin(), detached.end(), node);
    if (at != detached.end()) detached.erase(at);
  }

  xmlDocPtr doc;
  // Nodes unlinked from the document but still owned by it: removed children, and created elements
  // not yet appended.
  std::vector<xmlNodePtr> detached;
};

// A document with no root element, used when a DocumentObject is read before anything was loaded.
std::shared_ptr<Tree> EmptyTree() {
  EnsureLibxml();
  xmlDocPtr doc = xmlNewDoc(reinterpret_cast<const xmlChar*>("1.0"));
  if (doc == nullptr) Raise(E_OUTOFMEMORY, L"Out of memory.");
  return std::make_shared<Tree>(doc);
}

// A DOCTYPE stops the parse and fails the load: no DTD is read, so no
// entity can be declared.
thread_local bool doctypeSeen = false;

// Runs on a DOCTYPE declaration; the flag is thread_local and cleared by Parse, so it records only
// the parse running on this thread.
void RefuseDoctype(void* context, const xmlChar*, const xmlChar*, const xmlChar*) {
  doctypeSeen = true;
  xmlStopParser(static_cast<xmlParserCtxtPtr>(context));
}

// Takes every diagnostic of a parse. XML_PARSE_NOERROR silences the
// parser's own errors only: the validity errors it raises for xml:id (a
// value that is no name, an id given twice) would otherwise go to the
// process's standard error. A load reports through its result alone.
void IgnoreDiagnostic(void*, xmlErrorPtr) {}

// The encoding converters report a failed conversion through the thread's
// handler, not the parse's: a load takes that handler while it runs and
// gives back the one it found.
class QuietThreadDiagnostics {
 public:
  // Saves the thread's handler and its context, then installs IgnoreDiagnostic with a null context
  // until the destructor puts them back.
  QuietThreadDiagnostics() : handler_(xmlStructuredError), context_(xmlStructuredErrorContext) {
    xmlSetStructuredErrorFunc(nullptr, IgnoreDiagnostic);
  }
  ~QuietThreadDiagnostics() { xmlSetStructuredErrorFunc(context_, handler_); }
  QuietThreadDiagnostics(const QuietThreadDiagnostics&) = delete;
  QuietThreadDiagnostics& operator=(const QuietThreadDiagnostics&) = delete;

 private:
  xmlStructuredErrorFunc handler_;
  void* context_;
};

// Returns null for every refusal: no bytes, more bytes than an int can count, a DOCTYPE, a
// document that is not well formed, or one without a root element. The caller turns null into a
// failed load.
std::shared_ptr<Tree> Parse(const char* data, std::size_t size, const char* encoding) {
  EnsureLibxml();
  if (size == 0 || size > static_cast<std::size_t>(INT_MAX)) return nullptr;
  xmlParserCtxtPtr context = xmlNewParserCtxt();
  if (context == nullptr) return nullptr;
  // The DOCTYPE hook and the diagnostic sink go on this context only; the thread-wide handler is
  // taken by quiet below.
  context->sax->internalSubset = RefuseDoctype;
  context->sax->serror = IgnoreDiagnostic;
  doctypeSeen = false;
  const QuietThreadDiagnostics quiet;
  // XML_PARSE_NONET keeps the parser from fetching anything over the network.
  xmlDocPtr doc = xmlCtxtReadMemory(context, data, static_cast<int>(size), nullptr, encoding,
                                    XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
  // Read before the context is freed, since wellFormed lives in it; any document that came back
  // despite a DOCTYPE or an error is dropped below.
  const bool refused = doctypeSeen || context->wellFormed == 0;
  xmlFreeParserCtxt(context);
  if (doc != nullptr && (refused || xmlDocGetRootElement(doc) == nullptr)) {
    xmlFreeDoc(doc);
    doc = nullptr;
  }
  return doc == nullptr ? nullptr : std::make_shared<Tree>(doc);
}

// Prefix and local name as written, e.g. prefix "x" and name "id" give "x:id"; the namespace URI
// plays no part, so lookups here match names literally.
std::string QualifiedName(xmlNodePtr node) {
  std::string name;
  if (node->ns != nullptr && node->ns->prefix != nullptr) {
    name = reinterpret_cast<const char*>(node->ns->prefix);
    name += ':';
  }
  name += reinterpret_cast<const char*>(node->name);
  return name;
}

// Only elements and the document node have children that Select walks and AppendChild adds to.
bool IsContainer(xmlNodePtr node) { return node->type == XML_ELEMENT_NODE || node->type == XML_DOCUMENT_NODE; }

// The bytes of the node: every top-level node of a document in turn, or the
// node itself.
std::string Serialise(xmlDocPtr doc, xmlNodePtr node) {
  // Attribute values keep their non-ASCII characters as they are only when
  // the document names an encoding; the output is UTF-8 in any case.
  if (doc->encoding == nullptr || xmlStrcmp(doc->encoding, reinterpret_cast<const xmlChar*>("UTF-8")) != 0) {
    xmlFree(const_cast<xmlChar*>(doc->encoding));
    doc->encoding = xmlStrdup(reinterpret_cast<const xmlChar*>("UTF-8"));
  }
  xmlOutputBufferPtr out = xmlAllocOutputBuffer(nullptr);
  if (out == nullptr) Raise(E_OUTOFMEMORY, L"Out of memory.");
  // A document is dumped child by child, its top-level nodes in order; any other node, an
  // attribute included, is dumped alone.
  if (node->type == XML_DOCUMENT_NODE) {
    for (xmlNodePtr child = node->children; child != nullptr; child = child->next) {
      xmlNodeDumpOutput(out, doc, child, 0, 0, "UTF-8");
    }
  } else {
    xmlNodeDumpOutput(out, doc, node, 0, 0, "UTF-8");
  }
  xmlOutputBufferFlush(out);
  // Checked after the flush, so an error in buffered output is seen too; the buffer is closed
  // either way before raising.
  const bool failed = out->error != 0;
  std::string bytes;
  if (!failed) {
    bytes.assign(reinterpret_cast<const char*>(xmlOutputBufferGetContent(out)), xmlOutputBufferGetSize(out));
  }
  xmlOutputBufferClose(out);
  if (failed) Raise(E_OUTOFMEMORY, L"Out of memory.");
  return bytes;
}

// Accepts a name or a prefix:name; the empty string is refused before libxml2 sees it.
bool ValidName(const std::string& name) { return !name.empty() && xmlValidateQName(Chars(name), 0) == 0; }

// The nodes the path selects from `from` (see xml.h for the subset).
std::vector<xmlNodePtr> Select(xmlDocPtr doc, xmlNodePtr from, const _bstr_t& path) {
  std::string_view rest;
  const std::string text = Utf8Of(path);
  rest = text;
  std::vector<xmlNodePtr> selected{from};
  // A leading slash starts from the document node, whatever node the call came from.
  if (!rest.empty() && rest.front() == '/') {
    selected.front() = reinterpret_cast<xmlNodePtr>(doc);
    rest.remove_prefix(1);
  }
  // An empty path or a lone "/" has no step to take.
  if (rest.empty()) Raise(E_FAIL, L"Expected a child step in the path.");
  while (true) {
    // Each step is the text up to the next slash, so "a//b" or a trailing slash yields an empty
    // step, which ValidName refuses.
    const std::size_t slash = rest.find('/');
    const std::string step(rest.substr(0, slash));
    if (step != "." && step != "*" && !ValidName(step)) {
      Raise(E_FAIL, L"The path uses more than child steps of names, '*' and '.'.");
    }
    if (step != ".") {
      std::vector<xmlNodePtr> next;
      for (xmlNodePtr node : selected) {
        if (!IsContainer(node)) continue;
        for (xmlNodePtr child = node->children; child != nullptr; child = child->next) {
          if (child->type == XML_ELEMENT_NODE && (step == "*" || QualifiedName(child) == step)) next.push_back(child);
        }
      }
      selected.swap(next);
    }
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }
  return selected;
}

// Returns the first attribute whose written name matches, in the order the element holds them.
xmlAttrPtr FindAttribute(xmlNodePtr element, const std::string& name) {
  for (xmlAttrPtr attribute = element->properties; attribute != nullptr; attribute = attribute->next) {
    if (QualifiedName(reinterpret_cast<xmlNodePtr>(attribute)) == name) return attribute;
  }
  return nullptr;
}

// Replaces the value of this very attribute. Looking it up again by
// namespace and local name, as xmlSetNsProp does, could find another one:
// two prefixes may name the same namespace. An ID keeps its place in the
// document's table of IDs, as there.
bool SetAttributeValue(xmlAttrPtr attribute, const std::string& value) {
  // The new text is made first, so a failed allocation returns false with the old value untouched.
  xmlNodePtr text = xmlNewDocText(attribute->doc, Chars(value));
  if (text == nullptr) return false;
  const bool id = attribute->atype == XML_ATTRIBUTE_ID;
  if (id) xmlRemoveID(attribute->doc, attribute);
  // No call here hands out an attribute's text nodes, so no node object points at the ones freed.
  xmlFreeNodeList(attribute->children);
  text->parent = reinterpret_cast<xmlNodePtr>(attribute);
  attribute->children = text;
  attribute->last = text;
  // atype is set again before xmlAddID, so the attribute is marked an ID whatever xmlRemoveID left
  // in it; the new value becomes its key.
  if (id) {
    attribute->atype = XML_ATTRIBUTE_ID;
    xmlAddID(nullptr, attribute->doc, Chars(value), attribute);
  }
  return true;
}

// The text libxml2 handed over, which is freed here.
std::wstring OwnedText(xmlChar* owned) {
  // A null result reads as empty text; xmlFree is called on it either way.
  std::wstring text = WideFromUtf8(owned == nullptr ? "" : reinterpret_cast<const char*>(owned));
  xmlFree(owned);
  return text;
}

_variant_t TextVariant(xmlChar* owned) { return _variant_t(OwnedText(owned).c_str()); }

// The value given when there is none: a VT_NULL variant, not an empty string.
_variant_t NullVariant() {
  _variant_t value;
  value.vt = VT_NULL;
  return value;
}

// A node of a tree; the tree lives as long as any of its node objects.
struct NodeRef {
  // Shares ownership of the tree, so a document's nodes outlive a later load into the same
  // DocumentObject.
  std::shared_ptr<Tree> tree;
  xmlNodePtr node;
};

// What every node object here offers the others: the node it stands for.
class Backed {
 public:
  virtual NodeRef Ref() = 0;

 protected:
  // Protected and non-virtual: node objects are not destroyed through a Backed pointer.
  ~Backed() = default;
};

IXMLDOMNodePtr MakeNode(const std::shared_ptr<Tree>& tree, xmlNodePtr node);

// Only objects made here implement Backed, so null or a foreign IXMLDOMNode is refused. Trees are
// compared by identity, so a node from an earlier load of the same DocumentObject counts as
// another document.
NodeRef RefOfArgument(IXMLDOMNode* node, const std::shared_ptr<Tree>& tree) {
  Backed* backed = node == nullptr ? nullptr : dynamic_cast<Backed*>(node);
  if (backed == nullptr) Raise(E_INVALIDARG, L"The node argument is missing.");
  NodeRef ref = backed->Ref();
  if (ref.tree != tree) Raise(E_INVALIDARG, L"The node belongs to another document.");
  return ref;
}

// The node operations, shared by the document and the other nodes.
_bstr_t NodeName(const NodeRef& at) {
  // The document node is named "#document"; elements and attributes are named as written.
  if (at.node->type == XML_DOCUMENT_NODE) return _bstr_t(L"#document");
  return _bstr_t(WideFromUtf8(QualifiedName(at.node)).c_str());
}

_variant_t NodeValue(const NodeRef& at) {
  // Only an attribute has a value; for elements and the document it is VT_NULL.
  if (at.node->type == XML_ATTRIBUTE_NODE) return TextVariant(xmlNodeGetContent(at.node));
  return NullVariant();
}

// The concatenated text of the node and all of its descendants.
_bstr_t NodeText(const NodeRef& at) { return _bstr_t(OwnedText(xmlNodeGetContent(at.node)).c_str()); }

void PutNodeText(const NodeRef& at, const _bstr_t& text) {
  const std::string value = Utf8Of(text);
  switch (at.node->type) {
    case XML_ATTRIBUTE_NODE: {
      if (!SetAttributeValue(reinterpret_cast<xmlAttrPtr>(at.node), value)) Raise(E_OUTOFMEMORY, L"Out of memory.");
      return;
    }
    case XML_ELEMENT_NODE: {
      while (at.node->children != nullptr) at.tree->Detach(at.node->children);
      if (value.empty()) return;
      xmlNodePtr textNode = xmlNewDocText(at.tree->doc, Chars(value));
      if (textNode == nullptr) Raise(E_OUTOFMEMORY, L"Out of memory.");
      xmlAddChild(at.node, textNode);
      return;
    }
    // The document node lands here.
    default:
      Raise(E_FAIL, L"This node's text cannot be set.");
  }
}

_bstr_t NodeXml(const NodeRef& at) {
  return _bstr_t(WideFromUtf8(Serialise(at.tree->doc, at.node)).c_str());
}

class AttributeMapObject final : public ComObject<IXMLDOMNamedNodeMap> {
 public:
  explicit AttributeMapObject(NodeRef element) : element_(std::move(element)) {}

  IXMLDOMNodePtr getNamedItem(const _bstr_t& name) override {
    xmlAttrPtr attribute = FindAttribute(element_.node, Utf8Of(name));
    return attribute == nullptr ? nullptr : MakeNode(element_.tree, reinterpret_cast<xmlNodePtr>(attribute));
  }
  // Counts by walking the list on each call, so the count reflects attributes added since the map
  // was made.
  LONG Getlength() override {
    LONG count = 0;
    for (xmlAttrPtr a = element_.node->properties; a != nullptr; a = a->next) ++count;
    return count;
  }
  // Walks index links. A negative index skips the loop and returns null, as does one past the end,
  // e.g. index 2 of an element with one attribute.
  IXMLDOMNodePtr Getitem(LONG index) override {
    xmlAttrPtr attribute = element_.node->properties;
    for (LONG i = 0; attribute != nullptr && i < index; ++i) attribute = attribute->next;
    if (index < 0 || attribute == nullptr) return nullptr;
    return MakeNode(element_.tree, reinterpret_cast<xmlNodePtr>(attribute));
  }

 private:
  NodeRef element_;
};

// A snapshot of a selection: later changes to the tree do not change its members, which stay valid
// because the tree frees no node while it lives.
class NodeListObject final : public ComObject<IXMLDOMNodeList> {
 public:
  NodeListObject(std::shared_ptr<Tree> tree, std::vector<xmlNodePtr> nodes)
      : tree_(std::move(tree)), nodes_(std::move(nodes)) {}

  LONG Getlength() override { return static_cast<LONG>(nodes_.size()); }
  IXMLDOMNodePtr Getitem(LONG index) override {
    if (index < 0 || static_cast<std::size_t>(index) >= nodes_.size()) return nullptr;
    return MakeNode(tree_, nodes_[static_cast<std::size_t>(index)]);
  }

 private:
  std::shared_ptr<Tree> tree_;
  std::vector<xmlNodePtr> nodes_;
};

// Only elements get a map, and the map reads the element's live attribute list.
IXMLDOMNamedNodeMapPtr Attributes(const NodeRef& at) {
  if (at.node->type != XML_ELEMENT_NODE) return nullptr;
  return IXMLDOMNamedNodeMapPtr(new AttributeMapObject(at));
}

// The first node of the selection in document order, or null when nothing matched.
IXMLDOMNodePtr SelectSingle(const NodeRef& at, const _bstr_t& path) {
  const std::vector<xmlNodePtr> nodes = Select(at.tree->doc, at.node, path);
  return nodes.empty() ? nullptr : MakeNode(at.tree, nodes.front());
}

IXMLDOMNodeListPtr SelectAll(const NodeRef& at, const _bstr_t& path) {
  return IXMLDOMNodeListPtr(new NodeListObject(at.tree, Select(at.tree->doc, at.node, path)));
}

// The child must be an element of this same tree, and the target must not be the child or lie
// beneath it. The document accepts the child only when it has no root element or the child already
// is that root. The child is unlinked from wherever it was, added last, and the same interface
// pointer is returned.
IXMLDOMNodePtr AppendChild(const NodeRef& at, IXMLDOMNode* child) {
  const NodeRef added = RefOfArgument(child, at.tree);
  if (added.node->type != XML_ELEMENT_NODE) Raise(E_INVALIDARG, L"Only elements can be appended.");
  if (!IsContainer(at.node)) Raise(E_FAIL, L"This node cannot have children.");
  // Walks from the target to the top; meeting the child means the target is the child itself or
  // one of its descendants.
  for (xmlNodePtr up = at.node; up != nullptr; up = up->parent) {
    if (up == added.node) Raise(E_FAIL, L"A node cannot be appended under itself.");
  }
  if (at.node->type == XML_DOCUMENT_NODE) {
    xmlNodePtr root = xmlDocGetRootElement(at.tree->doc);
    if (root != nullptr && root != added.node) Raise(E_FAIL, L"Only one top level element is allowed in an XML document.");
  }
  // Drops the node from detached, so the tree's destructor does not free it again once it is back
  // in the document.
  at.tree->Attach(added.node);
  xmlUnlinkNode(added.node);
  xmlAddChild(at.node, added.node);
  return child;
}

// The node must be a direct child. It is kept in detached, so its objects stay valid and it can be
// appended again.
IXMLDOMNodePtr RemoveChild(const NodeRef& at, IXMLDOMNode* child) {
  const NodeRef removed = RefOfArgument(child, at.tree);
  if (removed.node->type == XML_ATTRIBUTE_NODE || removed.node->parent != at.node) {
    Raise(E_INVALIDARG, L"The node is not a child of this node.");
  }
  at.tree->Detach(removed.node);
  return child;
}

class NodeObject final : public ComObject<IXMLDOMElement>, public Backed {
 public:
  explicit NodeObject(NodeRef ref) : ref_(std::move(ref)) {}

  // IXMLDOMElement is granted only for element nodes, so AsElement of an attribute node gives
  // null.
  HRESULT QueryInterface(REFIID iid, void** object) override {
    if (object == nullptr) return E_POINTER;
    if (iid == IXMLDOMNode::kInterfaceId || iid == IID_IUnknown || iid == IID_IDispatch ||
        (iid == IXMLDOMElement::kInterfaceId && ref_.node->type == XML_ELEMENT_NODE)) {
      *object = static_cast<IXMLDOMElement*>(this);
      AddRef();
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }

  NodeRef Ref() override { return ref_; }

  _bstr_t GetnodeName() override { return NodeName(ref_); }
  _variant_t GetnodeValue() override { return NodeValue(ref_); }
  _bstr_t Gettext() override { return NodeText(ref_); }
  void Puttext(const _bstr_t& text) override { PutNodeText(ref_, text); }
  _bstr_t Getxml() override { return NodeXml(ref_); }
  IXMLDOMNamedNodeMapPtr Getattributes() override { return Attributes(ref_); }
  IXMLDOMNodePtr selectSingleNode(const _bstr_t& path) override { return SelectSingle(ref_, path); }
  IXMLDOMNodeListPtr selectNodes(const _bstr_t& path) override { return SelectAll(ref_, path); }
  IXMLDOMNodePtr appendChild(IXMLDOMNode* child) override { return AppendChild(ref_, child); }
  IXMLDOMNodePtr removeChild(IXMLDOMNode* child) override { return RemoveChild(ref_, child); }

  // The name must be valid. An existing attribute with that written name gets the new value in
  // place; otherwise an attribute without a namespace is added. The variant becomes text through
  // _bstr_t.
  void setAttribute(const _bstr_t& name, const _variant_t& value) override {
    const std::string qualified = Utf8Of(name);
    if (!ValidName(qualified)) Raise(E_FAIL, L"The attribute name is not a valid name.");
    const std::string text = Utf8Of(_bstr_t(value));
    xmlAttrPtr attribute = FindAttribute(ref_.node, qualified);
    const bool set = attribute != nullptr ? SetAttributeValue(attribute, text)
                                          : xmlNewProp(ref_.node, Chars(qualified), Chars(text)) != nullptr;
    if (!set) Raise(E_OUTOFMEMORY, L"Out of memory.");
  }
  // A missing attribute gives VT_NULL; otherwise the result is the attribute's whole text.
  _variant_t getAttribute(const _bstr_t& name) override {
    xmlAttrPtr attribute = FindAttribute(ref_.node, Utf8Of(name));
    if (attribute == nullptr) return NullVariant();
    return TextVariant(xmlNodeGetContent(reinterpret_cast<xmlNodePtr>(attribute)));
  }

 private:
  NodeRef ref_;
};

// Each call makes a new object, so two objects for the same node are different pointers.
IXMLDOMNodePtr MakeNode(const std::shared_ptr<Tree>& tree, xmlNodePtr node) {
  return IXMLDOMNodePtr(static_cast<IXMLDOMElement*>(new NodeObject(NodeRef{tree, node})));
}

class DocumentObject final : public ComObject<IXMLDOMDocument>, public Backed {
 public:
  HRESULT QueryInterface(REFIID iid, void** object) override {
    if (object == nullptr) return E_POINTER;
    if (iid == IXMLDOMDocument::kInterfaceId || iid == IXMLDOMNode::kInterfaceId || iid == IID_IUnknown ||
        iid == IID_IDispatch) {
      *object = static_cast<IXMLDOMDocument*>(this);
      AddRef();
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }

  // Makes the empty tree on first use, including after a failed load left tree_ null.
  NodeRef Ref() override {
    if (tree_ == nullptr) tree_ = EmptyTree();
    return NodeRef{tree_, reinterpret_cast<xmlNodePtr>(tree_->doc)};
  }

  _bstr_t GetnodeName() override { return NodeName(Ref()); }
  _variant_t GetnodeValue() override { return NodeValue(Ref()); }
  _bstr_t Gettext() override { return NodeText(Ref()); }
  void Puttext(const _bstr_t& text) override { PutNodeText(Ref(), text); }
  _bstr_t Getxml() override { return NodeXml(Ref()); }
  IXMLDOMNamedNodeMapPtr Getattributes() override { return nullptr; }
  IXMLDOMNodePtr selectSingleNode(const _bstr_t& path) override { return SelectSingle(Ref(), path); }
  IXMLDOMNodeListPtr selectNodes(const _bstr_t& path) override { return SelectAll(Ref(), path); }
  IXMLDOMNodePtr appendChild(IXMLDOMNode* child) override { return AppendChild(Ref(), child); }
  IXMLDOMNodePtr removeChild(IXMLDOMNode* child) override { return RemoveChild(Ref(), child); }

  // Loading is always synchronous, so the setting is ignored.
  void Putasync(VARIANT_BOOL) override {}

  // The text is passed as UTF-8 with that encoding forced, which overrides any encoding named in
  // its declaration.
  VARIANT_BOOL loadXML(const _bstr_t& text) override {
    const std::string bytes = Utf8Of(text);
    return Load(bytes.data(), bytes.size(), "UTF-8");
  }
  // Null data is refused only with a non-zero size, and zero bytes fail the load in Parse. With a
  // null encoding the parser detects the encoding from the bytes.
  VARIANT_BOOL loadBytes(const void* data, std::size_t size) override {
    if (data == nullptr && size != 0) Raise(E_POINTER, L"No bytes to load.");
    return Load(static_cast<const char*>(data), size, nullptr);
  }
  // The document's top-level nodes as UTF-8; Serialise also sets the document's encoding to UTF-8.
  std::string saveBytes() override {
    const NodeRef at = Ref();
    return Serialise(at.tree->doc, at.node);
  }
  IXMLDOMElementPtr GetdocumentElement() override {
    const NodeRef at = Ref();
    xmlNodePtr root = xmlDocGetRootElement(at.tree->doc);
    return root == nullptr ? nullptr : AsElement(MakeNode(at.tree, root));
  }
  // The element gets no namespace even when its name has a prefix. It stays in detached, to be
  // freed with the tree, until it is appended.
  IXMLDOMElementPtr createElement(const _bstr_t& tagName) override {
    const NodeRef at = Ref();
    const std::string name = Utf8Of(tagName);
    if (!ValidName(name)) Raise(E_FAIL, L"The element name is not a valid name.");
    xmlNodePtr element = xmlNewDocNode(at.tree->doc, nullptr, Chars(name), nullptr);
    if (element == nullptr) Raise(E_OUTOFMEMORY, L"Out of memory.");
    at.tree->detached.push_back(element);
    return AsElement(MakeNode(at.tree, element));
  }

 private:
  // tree_ is replaced even on failure, so a failed load leaves an empty document; node objects
  // from the old tree keep that tree alive.
  VARIANT_BOOL Load(const char* data, std::size_t size, const char* encoding) {
    tree_ = Parse(data, size, encoding);
    return tree_ != nullptr ? VARIANT_TRUE : VARIANT_FALSE;
  }

  std::shared_ptr<Tree> tree_;  // null stands for an empty document, made on first use
};

}  // namespace

// QueryInterface takes a reference for the caller, which Attach takes over without another AddRef;
// a null node or a non-element gives an empty pointer.
IXMLDOMElementPtr AsElement(IXMLDOMNode* node) {
  IXMLDOMElementPtr element;
  if (node != nullptr) {
    void* found = nullptr;
    if (SUCCEEDED(node->QueryInterface(IXMLDOMElement::kInterfaceId, &found))) {
      element.Attach(static_cast<IXMLDOMElement*>(found));
    }
  }
  return element;
}

// Makes DocumentObject what a creation of CLSID_DOMDocument60 returns.
void RegisterXmlClass() { ComRegisterClass(CLSID_DOMDocument60, &ComCreateObject<DocumentObject>); }

// Registers once per process, however many threads call it.
void RegisterXmlClasses() {
  static std::once_flag once;
  std::call_once(once, [] { RegisterXmlClass(); });
}

}  // namespace xml
