// The XML document object model of the platform, over libxml2: a document
// made by class id, loaded from text or bytes, searched by simple paths,
// changed, and written back as text.
//
//   RegisterXmlClasses();                      // once, or EnsureXmlClasses's caller does it
//   IXMLDOMDocumentPtr doc;
//   if (FAILED(doc.CreateInstance(CLSID_DOMDocument60))) ...  // needs a COM apartment
//   doc->Putasync(VARIANT_FALSE);
//   if (doc->loadBytes(text.data(), text.size()) == VARIANT_FALSE) ... // not well formed
//   IXMLDOMNodeListPtr items = doc->selectNodes(L"root/item");
//   IXMLDOMElementPtr item = AsElement(items->Getitem(0));
//   item->setAttribute(L"value", L"true");
//   std::string out = doc->saveBytes();
//
// Loading. Text is parsed as it stands: white space between elements is kept
// as text, so a document round-trips byte for byte when it has no XML
// declaration. No DTD is read and nothing is fetched: a document with a
// DOCTYPE fails to load, and so does any entity reference other than the
// five predefined ones (&lt; &gt; &amp; &quot; &apos;) and character
// references. loadBytes detects the encoding from a byte-order mark or the
// declaration (UTF-8 otherwise); loadXML takes wide text and ignores a
// declared encoding. A failed load returns VARIANT_FALSE (no exception) and
// leaves the document empty. Loading prints no diagnostics.
//
// Writing. saveBytes gives UTF-8 without an XML declaration and without an
// added line end; Getxml gives the same text as wide text. Elements without
// children are written self-closed ("<a/>"), attributes in document order
// with double quotes; '<', '>', '&' and carriage return in text and '<', '>',
// '&', '"', tab, line feed and carriage return in attribute values are
// written as references. Top-level comments and processing instructions are
// written before and after the root element as they stand, with nothing
// between them.
//
// Paths (selectNodes, selectSingleNode): child steps only, as far as the
// system uses them: steps separated by "/", each a qualified element name
// (compared exactly, case counts), "*" (any child element) or "." (the node
// itself); a leading "/" starts at the document. "desktop", "./*", "*" and
// "/a/b" are paths; anything else (predicates, axes, "//", functions,
// attributes) throws `_com_error(E_FAIL)`. Results are in document order.
//
// Failures throw `_com_error` as the component's wrappers do: E_POINTER for
// null bytes to load, E_INVALIDARG for a missing node argument, a node of
// another document, a node to append that is no element, or a removeChild
// of a node that is not a child, E_FAIL for a path outside the
// subset above, an invalid element name, or a change the tree does not allow
// (a second root element, a node under itself, a child under an attribute),
// E_OUTOFMEMORY when libxml2 cannot allocate. Each node keeps its document's
// tree alive; a removed node lives on, detached, and may be appended again.
//
// Threads: a document and its nodes belong to one thread at a time; distinct
// documents may be used on distinct threads at once.
#pragma once

#include <cstddef>
#include <string>

#include "platform/com/bstr.h"
#include "platform/com/com_ptr.h"
#include "platform/com/unknown.h"
#include "platform/com/variant.h"

namespace xml {

// The class of the document object.
inline constexpr CLSID CLSID_DOMDocument60 = {0x88D96A05, 0xF192, 0x11D4, {0xA6, 0x5F, 0x00, 0x40, 0x96, 0x32, 0x51, 0xE5}};

// Registers the document class with platform/com's factory (once per
// process; further calls do nothing). Any thread.
void RegisterXmlClasses();
// Registers its creator again, after a test replaced it with one that fails.
void RegisterXmlClass();

class IXMLDOMNode;
class IXMLDOMElement;
class IXMLDOMNodeList;
class IXMLDOMNamedNodeMap;
class IXMLDOMDocument;

using IXMLDOMNodePtr = _com_ptr_t<IXMLDOMNode>;
using IXMLDOMElementPtr = _com_ptr_t<IXMLDOMElement>;
using IXMLDOMNodeListPtr = _com_ptr_t<IXMLDOMNodeList>;
using IXMLDOMNamedNodeMapPtr = _com_ptr_t<IXMLDOMNamedNodeMap>;
using IXMLDOMDocumentPtr = _com_ptr_t<IXMLDOMDocument>;

// One node: the document, an element or an attribute.
class IXMLDOMNode : public IDispatch {
 public:
  static constexpr IID kInterfaceId = {0x2933BF80, 0x7B36, 0x11D2, {0xB2, 0x0E, 0x00, 0xC0, 0x4F, 0x98, 0x3E, 0x60}};

  // "#document", the element's qualified name, or the attribute's.
  virtual _bstr_t GetnodeName() = 0;
  // An attribute's value (VT_BSTR); VT_NULL for a document or an element.
  virtual _variant_t GetnodeValue() = 0;
  // The text of the node and all its descendants, concatenated.
  virtual _bstr_t Gettext() = 0;
  // Replaces the node's children (or an attribute's value) with the text;
  // an empty text leaves an element without children.
  virtual void Puttext(const _bstr_t& text) = 0;
  // The node written as text (see the top of this file).
  virtual _bstr_t Getxml() = 0;
  // An element's attributes; null for other nodes.
  virtual IXMLDOMNamedNodeMapPtr Getattributes() = 0;
  // The first node the path selects, or null.
  virtual IXMLDOMNodePtr selectSingleNode(const _bstr_t& path) = 0;
  // Every node the path selects.
  virtual IXMLDOMNodeListPtr selectNodes(const _bstr_t& path) = 0;
  // Moves `child` (an element of this document, detached or not) to the
  // end of this node's children; returns it.
  virtual IXMLDOMNodePtr appendChild(IXMLDOMNode* child) = 0;
  // Detaches `child`, which must be a child of this node; returns it.
  virtual IXMLDOMNodePtr removeChild(IXMLDOMNode* child) = 0;

 protected:
  ~IXMLDOMNode() = default;
};

class IXMLDOMElement : public IXMLDOMNode {
 public:
  static constexpr IID kInterfaceId = {0x2933BF86, 0x7B36, 0x11D2, {0xB2, 0x0E, 0x00, 0xC0, 0x4F, 0x98, 0x3E, 0x60}};

  // Sets (or adds, after the others) the attribute to the value's text.
  virtual void setAttribute(const _bstr_t& name, const _variant_t& value) = 0;
  // The attribute's value (VT_BSTR), or VT_NULL when there is none.
  virtual _variant_t getAttribute(const _bstr_t& name) = 0;

 protected:
  ~IXMLDOMElement() = default;
};

class IXMLDOMNodeList : public IDispatch {
 public:
  static constexpr IID kInterfaceId = {0x2933BF82, 0x7B36, 0x11D2, {0xB2, 0x0E, 0x00, 0xC0, 0x4F, 0x98, 0x3E, 0x60}};

  virtual LONG Getlength() = 0;
  // The node at `index` from 0, or null outside the list.
  virtual IXMLDOMNodePtr Getitem(LONG index) = 0;

 protected:
  ~IXMLDOMNodeList() = default;
};

class IXMLDOMNamedNodeMap : public IDispatch {
 public:
  static constexpr IID kInterfaceId = {0x2933BF83, 0x7B36, 0x11D2, {0xB2, 0x0E, 0x00, 0xC0, 0x4F, 0x98, 0x3E, 0x60}};

  // The attribute of that qualified name, or null.
  virtual IXMLDOMNodePtr getNamedItem(const _bstr_t& name) = 0;
  virtual LONG Getlength() = 0;
  virtual IXMLDOMNodePtr Getitem(LONG index) = 0;

 protected:
  ~IXMLDOMNamedNodeMap() = default;
};

class IXMLDOMDocument : public IXMLDOMNode {
 public:
  static constexpr IID kInterfaceId = {0x2933BF81, 0x7B36, 0x11D2, {0xB2, 0x0E, 0x00, 0xC0, 0x4F, 0x98, 0x3E, 0x60}};

  // Accepted for the callers that set it; loading is always synchronous.
  virtual void Putasync(VARIANT_BOOL async) = 0;
  // Replaces the document with the parsed text (see the top of this file).
  virtual VARIANT_BOOL loadXML(const _bstr_t& text) = 0;
  // The same from `size` bytes: the in-memory stream form of loading.
  virtual VARIANT_BOOL loadBytes(const void* data, std::size_t size) = 0;
  // The document as UTF-8 bytes: the in-memory stream form of saving.
  virtual std::string saveBytes() = 0;
  // The root element, or null.
  virtual IXMLDOMElementPtr GetdocumentElement() = 0;
  // A new element of this document, not yet in the tree.
  virtual IXMLDOMElementPtr createElement(const _bstr_t& tagName) = 0;

 protected:
  ~IXMLDOMDocument() = default;
};

// The node as an element (QueryInterface); null for a null node or another
// kind of node.
IXMLDOMElementPtr AsElement(IXMLDOMNode* node);

}  // namespace xml
