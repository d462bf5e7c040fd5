/*
 * Checks the document object through its interface alone. Each test gets a fresh document in a
 * multithreaded apartment, loads text with loadBytes or loadXML, and compares one of these: the
 * saveBytes and Getxml output, the names of the selected nodes, or the HRESULT a failing call
 * throws. The cases cover the round-trip rules, load failures, silent loading, path selection,
 * attribute naming, tree edits, node lifetime and class registration.
 */
#include "platform/xml/xml.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/com/apartment.h"
#include "platform/com/com_error.h"
#include "platform/win32/text.h"

namespace xml {
namespace {

class XmlTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)));
    // Runs before every test, but only the first call in the process registers anything.
    RegisterXmlClasses();
    ASSERT_EQ(doc_.CreateInstance(CLSID_DOMDocument60), S_OK);
    doc_->Putasync(VARIANT_FALSE);
  }
  // Releases the document before leaving the apartment it was created in.
  void TearDown() override {
    doc_ = nullptr;
    CoUninitialize();
  }

  // Loads through the byte path, the one the system's callers use; anything but VARIANT_TRUE
  // counts as a failure.
  bool Load(const std::string& text) { return doc_->loadBytes(text.data(), text.size()) == VARIANT_TRUE; }

  // An empty _bstr_t may hold no buffer at all, so null becomes an empty string. The explicit
  // length keeps any embedded null characters.
  static std::wstring Text(const _bstr_t& text) {
    const wchar_t* chars = text;
    return chars == nullptr ? std::wstring() : std::wstring(chars, text.length());
  }

  // The HRESULT that `action` throws, or S_OK when it throws nothing.
  template <class Action>
  static HRESULT Raised(Action action) {
    // Only _com_error is caught, so any other exception escapes and fails the test.
    try {
      action();
    } catch (const _com_error& e) {
      return e.Error();
    }
    return S_OK;
  }

  IXMLDOMDocumentPtr doc_;
};

TEST_F(XmlTest, LoadedDocumentsAreWrittenBackAsUtf8WithoutDeclaration) {
  // A document with no white space and no declaration, expected back byte for byte.
  const std::string directives =
      "<desktop-directives version=\"1.0\"><desktop version=\"[4.0,]\"><user-message lang=\"0009\">Keys are "
      "off.</user-message><permit-key-gen value=\"false\"/><permit-sb-inject value=\"false\"/></desktop>"
      "</desktop-directives>";
  // `what` only labels the trace. The UTF-16 input is built with an explicit length of 10 because
  // its bytes contain nulls, and a plain literal would end at the first one.
  struct Case {
    const char* what;
    std::string input;
    std::string output;
  } cases[] = {
      {"unchanged", directives, directives},
      {"white space between elements is kept", "<a>\n  <b x=\"1\"/>\n</a>", "<a>\n  <b x=\"1\"/>\n</a>"},
      {"empty elements are self-closed", "<a><b></b></a>", "<a><b/></a>"},
      {"declaration dropped, no line end added", "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<a/>\n", "<a/>"},
      {"attributes stay in document order", "<a z=\"1\" a=\"2\" m='3'/>", "<a z=\"1\" a=\"2\" m=\"3\"/>"},
      {"references where text needs them", "<a t=\"&lt;&amp;&quot;&#9;\">&lt;&gt;&amp;'\"</a>",
       "<a t=\"&lt;&amp;&quot;&#9;\">&lt;&gt;&amp;'\"</a>"},
      {"non-ASCII text and attributes stay UTF-8", "<a n=\"\xC3\xA9\">\xE2\x82\xAC&#x1F600;</a>",
       "<a n=\"\xC3\xA9\">\xE2\x82\xAC\xF0\x9F\x98\x80</a>"},
      {"CDATA and comments kept", "<!--top--><a><![CDATA[<x>]]><!--in--></a>", "<!--top--><a><![CDATA[<x>]]><!--in--></a>"},
      {"a declared single-byte encoding is read", "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><a>\xE9</a>",
       "<a>\xC3\xA9</a>"},
      {"UTF-16 with a byte-order mark", std::string("\xFF\xFE<\0a\0/\0>\0", 10), "<a/>"},
      {"namespaces kept", "<p:a xmlns:p=\"urn:x\"><p:b/></p:a>", "<p:a xmlns:p=\"urn:x\"><p:b/></p:a>"},
  };
  // Every case loads into the same document, so each load replaces the previous tree. Getxml must
  // equal the UTF-8 output converted to wide text.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(Load(c.input));
    EXPECT_EQ(doc_->saveBytes(), c.output);
    EXPECT_EQ(Text(doc_->Getxml()), win32_internal::WideFromUtf8(c.output));
  }
}

TEST_F(XmlTest, DocumentsWithDoctypesEntitiesOrNoRootFailToLoad) {
  // Empty, unclosed, mismatched and rootless text, two roots, three kinds of DOCTYPE (including
  // entities that expand other entities), and undefined references in text and in an attribute.
  const char* cases[] = {
      "",
      "   ",
      "<a>",
      "<a></b>",
      "<!-- only a comment -->",
      "<a/><b/>",
      "<!DOCTYPE a><a/>",
      "<!DOCTYPE a SYSTEM \"http://127.0.0.1:9/a.dtd\"><a/>",
      "<!DOCTYPE a [<!ENTITY e \"boom\">]><a>&e;</a>",
      "<!DOCTYPE a [<!ENTITY x \"xx\"><!ENTITY y \"&x;&x;&x;&x;&x;&x;&x;&x;\">]><a>&y;</a>",
      "<a>&undefined;</a>",
      "<a b=\"&undefined;\"/>",
  };
  for (const char* input : cases) {
    SCOPED_TRACE(input);
    // Loading a good document first makes the empty save below show that the failed load cleared
    // the tree, rather than kept the old one.
    ASSERT_TRUE(Load("<previous/>"));
    EXPECT_FALSE(Load(input));
    EXPECT_EQ(doc_->saveBytes(), "") << "a failed load leaves the document empty";
    EXPECT_TRUE(doc_->GetdocumentElement() == nullptr);
  }
}

// Loading reports through its result only: libxml2's own diagnostics, of
// errors that fail the load or of ones that do not (an xml:id that is no
// name, the same xml:id twice), are never written to the standard error of
// the process, the console of a command-line tool.
TEST_F(XmlTest, LoadingWritesNoDiagnosticsToStandardError) {
  // The first three inputs load even though libxml2 finds something to report in them: an xml:id
  // that is no name, a repeated xml:id, and an undeclared prefix.
  const struct {
    const char* input;
    bool loads;
  } cases[] = {
      {"<a xml:id=\"1 2\"/>", true},
      {"<a xml:id=\"x\"><b xml:id=\"x\"/></a>", true},
      {"<p:a/>", true},
      {"<a></b>", false},
      {"<a>&undefined;</a>", false},
      {"<!DOCTYPE a><a/>", false},
      // Bytes the declared encoding cannot convert: the converter's own
      // report is no parser error.
      {"<?xml version=\"1.0\" encoding=\"ISO-2022-JP\"?><a>\x1b$B\xff\xff\x1b(B</a>", false},
      {"<?xml version=\"1.0\" encoding=\"Shift_JIS\"?><a>\x81\xff</a>", false},
      {"<?xml version=\"1.0\" encoding=\"EUC-JP\"?><a>\xa1</a>", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    ::testing::internal::CaptureStderr();
    // Only the load runs while standard error is captured, and the captured text is checked
    // whether the load succeeds or fails.
    const bool loaded = Load(c.input);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(loaded, c.loads);
  }
}

TEST_F(XmlTest, LoadXmlReadsWideTextWhateverEncodingItDeclares) {
  // The declared single-byte encoding is ignored, because the text is already wide. é is written
  // as its two UTF-8 bytes and € as its three.
  ASSERT_EQ(doc_->loadXML(L"<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><a>\u00e9\u20ac</a>"), VARIANT_TRUE);
  EXPECT_EQ(doc_->saveBytes(), "<a>\xC3\xA9\xE2\x82\xAC</a>");
  EXPECT_EQ(Text(doc_->Getxml()), L"<a>\u00e9\u20ac</a>");
  // A null text fails the load by its result; it does not throw.
  EXPECT_EQ(doc_->loadXML(_bstr_t()), VARIANT_FALSE);
}

TEST_F(XmlTest, PathsSelectChildElementsInDocumentOrder) {
  // r has children a, b, a; the first a holds x, then a text node, then y. The text node never
  // shows up under "*".
  ASSERT_TRUE(Load("<r><a n=\"1\"><x/>text<y/></a><b/><a n=\"2\"><x/></a></r>"));
  IXMLDOMNodePtr root = doc_->selectSingleNode(L"r");
  ASSERT_TRUE(root != nullptr);
  // From the document, "r" and "*" both give the root. "/r" from the root starts again at the
  // document. "R" finds nothing because names are compared exactly.
  struct Case {
    IXMLDOMNode* from;
    const wchar_t* path;
    std::wstring names;
  } cases[] = {
      {doc_, L"r", L"r "},
      {doc_, L"*", L"r "},
      {doc_, L"/r/a", L"a a "},
      {doc_, L"r/a/*", L"x y x "},
      {root, L"./*", L"a b a "},
      {root, L"a", L"a a "},
      {root, L".", L"r "},
      {root, L"/r", L"r "},
      {root, L"missing", L""},
      {root, L"R", L""},
  };
  for (const Case& c : cases) {
    // The trace records only the path's length; the failing EXPECT below prints the path itself.
    SCOPED_TRACE(Text(_bstr_t(c.path)).size());
    IXMLDOMNodeListPtr list = c.from->selectNodes(c.path);
    std::wstring names;
    // Each name is followed by a space, so an empty selection compares equal to L"".
    for (LONG i = 0; i < list->Getlength(); ++i) names += Text(list->Getitem(i)->GetnodeName()) + L" ";
    EXPECT_EQ(names, c.names) << Text(_bstr_t(c.path));
    // Indexes one past the end and below zero give null rather than throwing.
    EXPECT_TRUE(list->Getitem(list->Getlength()) == nullptr);
    EXPECT_TRUE(list->Getitem(-1) == nullptr);
  }
  EXPECT_TRUE(root->selectSingleNode(L"missing") == nullptr);

  // Each path outside the subset throws E_FAIL, including the empty path, a trailing "/" and "..".
  for (const wchar_t* path : {L"", L"/", L"//a", L"a//x", L"a/", L"a[1]", L"@n", L"text()", L"..", L"a | b", L"child::a"}) {
    EXPECT_EQ(Raised([&] { root->selectNodes(path); }), E_FAIL) << Text(_bstr_t(path));
  }
}

TEST_F(XmlTest, NamesAttributesAndTextAreRead) {
  // w is written as "&amp;2", so its value reads back as "&2".
  ASSERT_TRUE(Load("<r v=\"1\" w=\"&amp;2\"><a>one<b>two</b></a></r>"));
  IXMLDOMElementPtr root = doc_->GetdocumentElement();
  ASSERT_TRUE(root != nullptr);
  EXPECT_EQ(Text(doc_->GetnodeName()), L"#document");
  EXPECT_EQ(Text(root->GetnodeName()), L"r");
  EXPECT_EQ(Text(root->Gettext()), L"onetwo");
  EXPECT_EQ(root->GetnodeValue().vt, VT_NULL);

  IXMLDOMNamedNodeMapPtr attributes = root->Getattributes();
  ASSERT_EQ(attributes->Getlength(), 2);
  IXMLDOMNodePtr w = attributes->getNamedItem(L"w");
  ASSERT_TRUE(w != nullptr);
  EXPECT_EQ(Text(w->GetnodeName()), L"w");
  EXPECT_EQ(Text(_bstr_t(w->GetnodeValue())), L"&2");
  EXPECT_EQ(Text(attributes->Getitem(0)->GetnodeName()), L"v");
  // With two attributes, index 2 is already outside the map.
  EXPECT_TRUE(attributes->Getitem(2) == nullptr);
  EXPECT_TRUE(attributes->getNamedItem(L"W") == nullptr);
  EXPECT_EQ(root->getAttribute(L"missing").vt, VT_NULL);
  // Attributes are not inherited: the child a has no v.
  EXPECT_TRUE(root->selectSingleNode(L"a")->Getattributes()->getNamedItem(L"v") == nullptr);
  EXPECT_TRUE(w->Getattributes() == nullptr);
  EXPECT_TRUE(AsElement(w) == nullptr);
  EXPECT_TRUE(AsElement(doc_) == nullptr);
  // Getxml of an element gives only its own subtree.
  EXPECT_EQ(Text(root->selectSingleNode(L"a/b")->Getxml()), L"<b>two</b>");
}

// Two prefixes may name the same namespace; an attribute is changed by the
// name it has, never one of the same local name under the other prefix.
TEST_F(XmlTest, AnAttributeIsChangedByItsOwnQualifiedName) {
  // Prefixes p and q are bound to the same namespace, so p:x and q:x share a local name and a
  // namespace.
  const std::string twoPrefixes = "<a xmlns:p=\"u\" xmlns:q=\"u\" p:x=\"1\" q:x=\"2\" xml:id=\"i\"/>";
  const struct {
    const wchar_t* name;
    bool throughNode;  // Puttext on the attribute node, else setAttribute
    const char* expected;
  } cases[] = {
      {L"q:x", false, "<a xmlns:p=\"u\" xmlns:q=\"u\" p:x=\"1\" q:x=\"new\" xml:id=\"i\"/>"},
      {L"q:x", true, "<a xmlns:p=\"u\" xmlns:q=\"u\" p:x=\"1\" q:x=\"new\" xml:id=\"i\"/>"},
      {L"p:x", false, "<a xmlns:p=\"u\" xmlns:q=\"u\" p:x=\"new\" q:x=\"2\" xml:id=\"i\"/>"},
      {L"xml:id", true, "<a xmlns:p=\"u\" xmlns:q=\"u\" p:x=\"1\" q:x=\"2\" xml:id=\"new\"/>"},
      {L"xml:id", false, "<a xmlns:p=\"u\" xmlns:q=\"u\" p:x=\"1\" q:x=\"2\" xml:id=\"new\"/>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Text(_bstr_t(c.name)) + (c.throughNode ? L" by node" : L" by element"));
    ASSERT_TRUE(Load(twoPrefixes));
    IXMLDOMElementPtr root = doc_->GetdocumentElement();
    // Both routes, the attribute node and the element, must change only the attribute of exactly
    // that qualified name.
    if (c.throughNode) {
      root->Getattributes()->getNamedItem(c.name)->Puttext(L"new");
    } else {
      root->setAttribute(c.name, L"new");
    }
    const std::string saved = doc_->saveBytes();
    EXPECT_EQ(saved, c.expected);
    EXPECT_EQ(Text(_bstr_t(root->getAttribute(c.name))), L"new");
    // The changed document must still parse.
    EXPECT_TRUE(Load(saved)) << "what was saved loads again";
  }
}

TEST_F(XmlTest, ElementsAreBuiltChangedMovedAndRemoved) {
  // Builds from an empty document; the first element appended to the document becomes its root.
  IXMLDOMElementPtr root = doc_->createElement(L"R9758");
  doc_->appendChild(root);
  IXMLDOMElementPtr table = doc_->createElement(L"TableId");
  table->Puttext(L"1");
  root->appendChild(table);
  IXMLDOMElementPtr empty = doc_->createElement(L"ClientValue");
  // An empty text leaves the element without children, so it is written self-closed.
  empty->Puttext(L"");
  root->appendChild(empty);
  EXPECT_EQ(doc_->saveBytes(), "<R9758><TableId>1</TableId><ClientValue/></R9758>");

  // Setting an attribute again keeps its place; text replaces the children.
  root->setAttribute(L"b", L"1");
  // The quote, '<' and line feed in an attribute value are written as references.
  root->setAttribute(L"a", L"x<\"y\"\n");
  // b was set before a, and setting it again, here from an integer, keeps it first; the value is
  // written as "2".
  root->setAttribute(L"b", 2);
  table->Puttext(L"<2> & \u00e9");
  EXPECT_EQ(doc_->saveBytes(),
            "<R9758 b=\"2\" a=\"x&lt;&quot;y&quot;&#10;\"><TableId>&lt;2&gt; &amp; \xC3\xA9</TableId><ClientValue/></R9758>");
  root->Getattributes()->getNamedItem(L"a")->Puttext(L"z");
  EXPECT_EQ(Text(_bstr_t(root->getAttribute(L"a"))), L"z");

  // A removed element lives on and can be appended again, at the end.
  EXPECT_EQ(root->removeChild(table).GetInterfacePtr(), static_cast<IXMLDOMNode*>(table));
  EXPECT_EQ(doc_->saveBytes(), "<R9758 b=\"2\" a=\"z\"><ClientValue/></R9758>");
  EXPECT_EQ(Text(table->Gettext()), L"<2> & \u00e9");
  // The detached element goes back in at the end, after ClientValue.
  root->appendChild(table);
  EXPECT_EQ(doc_->saveBytes(), "<R9758 b=\"2\" a=\"z\"><ClientValue/><TableId>&lt;2&gt; &amp; \xC3\xA9</TableId></R9758>");

  // Changes the tree cannot take.
  EXPECT_EQ(Raised([&] { doc_->appendChild(doc_->createElement(L"second")); }), E_FAIL);
  // table is a child of root, so putting root under it would place root under itself.
  EXPECT_EQ(Raised([&] { table->appendChild(root); }), E_FAIL);
  EXPECT_EQ(Raised([&] { root->appendChild(root); }), E_FAIL);
  // A node that is not a child gives E_INVALIDARG, unlike the structural errors above, which give
  // E_FAIL.
  EXPECT_EQ(Raised([&] { root->removeChild(root); }), E_INVALIDARG);
  EXPECT_EQ(Raised([&] { empty->removeChild(table); }), E_INVALIDARG);
  EXPECT_EQ(Raised([&] { root->appendChild(nullptr); }), E_INVALIDARG);
  // An attribute node cannot be appended, since only elements can.
  EXPECT_EQ(Raised([&] { root->appendChild(root->Getattributes()->getNamedItem(L"a")); }), E_INVALIDARG);
  // A space, an empty name and a leading digit are all invalid names.
  EXPECT_EQ(Raised([&] { doc_->createElement(L"no good"); }), E_FAIL);
  EXPECT_EQ(Raised([&] { doc_->createElement(L""); }), E_FAIL);
  EXPECT_EQ(Raised([&] { root->setAttribute(L"1x", L"v"); }), E_FAIL);
  // The document node's text cannot be set.
  EXPECT_EQ(Raised([&] { doc_->Puttext(L"x"); }), E_FAIL);

  IXMLDOMDocumentPtr other;
  ASSERT_EQ(other.CreateInstance(CLSID_DOMDocument60), S_OK);
  // Nodes may not cross documents, in either direction.
  EXPECT_EQ(Raised([&] { other->appendChild(root); }), E_INVALIDARG);
  EXPECT_EQ(Raised([&] { root->appendChild(other->createElement(L"x")); }), E_INVALIDARG);

  // The root can go, and another take its place.
  doc_->removeChild(root);
  EXPECT_EQ(doc_->saveBytes(), "");
  doc_->appendChild(table);
  EXPECT_EQ(doc_->saveBytes(), "<TableId>&lt;2&gt; &amp; \xC3\xA9</TableId>");
}

TEST_F(XmlTest, NodesOutliveTheDocumentTheyCameFrom) {
  ASSERT_TRUE(Load("<r><a>kept</a></r>"));
  IXMLDOMNodePtr a = doc_->selectSingleNode(L"r/a");
  ASSERT_TRUE(Load("<other/>"));
  EXPECT_EQ(Text(a->Gettext()), L"kept");
  // Loading replaced the tree that a belongs to, so a now counts as a node of another document.
  EXPECT_EQ(Raised([&] { doc_->GetdocumentElement()->appendChild(a); }), E_INVALIDARG);
  // a keeps its old tree alive even after the document is released.
  doc_ = nullptr;
  EXPECT_EQ(Text(a->Getxml()), L"<a>kept</a>");
}

TEST_F(XmlTest, DocumentsAreMadeOnlyWhileTheClassIsRegistered) {
  // Replaces the creator with one that fails, and CreateInstance passes its HRESULT back
  // unchanged.
  ComRegisterClass(CLSID_DOMDocument60, [](REFIID, void** object) {
    *object = nullptr;
    return E_OUTOFMEMORY;
  });
  IXMLDOMDocumentPtr doc;
  EXPECT_EQ(doc.CreateInstance(CLSID_DOMDocument60), E_OUTOFMEMORY);
  // RegisterXmlClasses would do nothing here, because it only acts on its first call. Restoring
  // the creator also keeps the later tests' SetUp working.
  RegisterXmlClass();
  EXPECT_EQ(doc.CreateInstance(CLSID_DOMDocument60), S_OK);
}

}  // namespace
}  // namespace xml
