/*
 * Checks the directives rewrite against exact output bytes. It runs a table of inputs in both
 * modes, plus a second pass that must change nothing. Failures are forced by putting a substitute
 * document class under CLSID_DOMDocument60. One substitute wraps a real document and throws on a
 * chosen createElement call; a second factory refuses to make any object. The failure tests
 * capture the log and look for each failure's code, its meaning and its empty source and
 * description.
 */
#include "device/directives/desktop_directives_xml.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "diagnostics/capture_output_for_tests.h"
#include "platform/com/apartment.h"
#include "platform/com/com_error.h"
#include "platform/xml/xml.h"

namespace {

using namespace xml;

const std::string kFixed = DesktopDirectivesXml::kNotPermittedDirectives;
const std::string kNotice = DesktopDirectivesXml::kNotice;
// The exact message element the rewrite adds; its text is the notice itself.
const std::string kMessage = "<user-message lang=\"0009\">" + kNotice + "</user-message>";
const std::string kOff = "<permit-key-gen value=\"false\"/><permit-sb-inject value=\"false\"/>";
const std::string kOn = "<permit-key-gen value=\"true\"/><permit-sb-inject value=\"true\"/>";
// The message comes before the permits because the rewrite creates them in that order.
const std::string kMaintainedOff = "<desktop version=\"[4.0,]\">" + kMessage + kOff + "</desktop>";

class DesktopDirectivesTest : public ::testing::Test {
 protected:
  // ProcessDirectives makes a COM object, so each test runs inside a multithreaded apartment,
  // which TearDown leaves again.
  void SetUp() override { ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED))); }
  void TearDown() override { CoUninitialize(); }
};

TEST_F(DesktopDirectivesTest, RewritesEachDocumentForItsMode) {
  // Each case gives the mode, the input, the expected result and the exact expected output; the
  // output is empty wherever the result is false.
  struct Case {
    const char* what;
    bool keysNotPermitted;
    std::string input;
    bool result;
    // Serialized as the platform writes: no XML declaration, whitespace text kept, and an empty
    // element written as <x/>.
    std::string output;
  } cases[] = {
      {"nothing yet, not permitted: the fixed text", true, "", true, kFixed},
      {"nothing yet, permitted: nothing to load", false, "", false, ""},
      {"the fixed text again, not permitted: unchanged", true, kFixed, true, kFixed},
      {"the fixed text, permitted: the notice goes, the permits turn on", false, kFixed, true,
       "<desktop-directives version=\"1.0\"><desktop version=\"[4.0,]\">" + kOn + "</desktop></desktop-directives>"},
      {"another message stays when permitted", false,
       "<desktop-directives><desktop version=\"[4.0,]\"><user-message lang=\"0009\">Ask IT.</user-message>"
       "<permit-key-gen value=\"false\"/></desktop></desktop-directives>",
       true,
       "<desktop-directives><desktop version=\"[4.0,]\"><user-message lang=\"0009\">Ask IT.</user-message>"
       "<permit-key-gen value=\"true\"/></desktop></desktop-directives>"},
      {"another message counts as the notice when not permitted", true,
       "<desktop-directives><desktop version=\"[4.0,]\"><user-message lang=\"0009\">Ask IT.</user-message>"
       "</desktop></desktop-directives>",
       true,
       "<desktop-directives><desktop version=\"[4.0,]\"><user-message lang=\"0009\">Ask IT.</user-message>" + kOff +
           "</desktop></desktop-directives>"},
      {"every desktop is set; a missing maintained one is added at the end", true,
       "<desktop-directives version=\"1.0\">\n <desktop version=\"3.6\"><permit-key-gen value=\"true\"/></desktop>\n"
       "<other/></desktop-directives>",
       true,
       "<desktop-directives version=\"1.0\">\n <desktop version=\"3.6\"><permit-key-gen value=\"false\"/>" + kMessage +
           "<permit-sb-inject value=\"false\"/></desktop>\n<other/>" + kMaintainedOff + "</desktop-directives>"},
      {"names and versions are compared with case", true,
       "<desktop-directives><desktop version=\"[4.0,]\"><Permit-Key-Gen value=\"true\"/></desktop>"
       "<Desktop version=\"[4.0,]\"/></desktop-directives>",
       true,
       "<desktop-directives><desktop version=\"[4.0,]\"><Permit-Key-Gen value=\"true\"/>" + kMessage + kOff +
           "</desktop><Desktop version=\"[4.0,]\"/></desktop-directives>"},
      {"permitted, nothing is added", false,
       "<desktop-directives><desktop version=\"2\"/></desktop-directives>", true,
       "<desktop-directives><desktop version=\"2\"/></desktop-directives>"},
      {"permitted, another root is written back as it is", false, "<other a=\"1\"><x></x></other>", true,
       "<other a=\"1\"><x/></other>"},
      {"not permitted, another root fails", true, "<other a=\"1\"/>", false, ""},
      {"malformed, permitted", false, "<desktop-directives>", false, ""},
      {"malformed, not permitted", true, "<desktop-directives><desktop></desktop-directives>", false, ""},
      {"a DOCTYPE is refused", true, "<!DOCTYPE desktop-directives><desktop-directives/>", false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Prefilled so that every case, failures included, shows that output is emptied first.
    std::string output = "left over";
    EXPECT_EQ(DesktopDirectivesXml::ProcessDirectives(c.keysNotPermitted, c.input, output), c.result);
    EXPECT_EQ(output, c.output);
  }
}

// The same property the fuzzer asserts, checked on the input where the maintained desktop is built
// from nothing.
TEST_F(DesktopDirectivesTest, AnAddedMaintainedDesktopIsCompleteSoTheNextPassChangesNothing) {
  std::string first;
  // An empty root: there is no desktop to complete, so the only change is the added maintained
  // one.
  ASSERT_TRUE(DesktopDirectivesXml::ProcessDirectives(true, "<desktop-directives/>", first));
  EXPECT_EQ(first, "<desktop-directives>" + kMaintainedOff + "</desktop-directives>");
  std::string second;
  ASSERT_TRUE(DesktopDirectivesXml::ProcessDirectives(true, first, second));
  EXPECT_EQ(second, first);
}

// A document that fails its `failOn`th createElement and otherwise is the
// platform's own, `next`, made before this class took the class id.
class FailingDocument final : public ComObject<IXMLDOMDocument> {
 public:
  // Countdown decremented by each createElement; the call that brings it to zero throws. Starting
  // at 0, it goes negative and no call fails.
  static int failOn;
  // Made from the real class before the substitute is registered, so the wrapper delegates to the
  // platform's object and not to another wrapper.
  static IXMLDOMDocumentPtr next;

  // Each substitute takes the one real document held in next.
  FailingDocument() : real_(next) {}

  _bstr_t GetnodeName() override { return real_->GetnodeName(); }
  _variant_t GetnodeValue() override { return real_->GetnodeValue(); }
  _bstr_t Gettext() override { return real_->Gettext(); }
  void Puttext(const _bstr_t& text) override { real_->Puttext(text); }
  _bstr_t Getxml() override { return real_->Getxml(); }
  IXMLDOMNamedNodeMapPtr Getattributes() override { return real_->Getattributes(); }
  IXMLDOMNodePtr selectSingleNode(const _bstr_t& path) override { return real_->selectSingleNode(path); }
  IXMLDOMNodeListPtr selectNodes(const _bstr_t& path) override { return real_->selectNodes(path); }
  IXMLDOMNodePtr appendChild(IXMLDOMNode* child) override { return real_->appendChild(child); }
  IXMLDOMNodePtr removeChild(IXMLDOMNode* child) override { return real_->removeChild(child); }
  void Putasync(VARIANT_BOOL async) override { real_->Putasync(async); }
  VARIANT_BOOL loadXML(const _bstr_t& text) override { return real_->loadXML(text); }
  VARIANT_BOOL loadBytes(const void* data, std::size_t size) override { return real_->loadBytes(data, size); }
  std::string saveBytes() override { return real_->saveBytes(); }
  IXMLDOMElementPtr GetdocumentElement() override { return real_->GetdocumentElement(); }
  // Thrown as a _com_error, the same way a real DOM failure reaches the handler in
  // ProcessDirectives.
  IXMLDOMElementPtr createElement(const _bstr_t& name) override {
    if (--failOn == 0) _com_issue_error(E_OUTOFMEMORY);
    return real_->createElement(name);
  }

 private:
  IXMLDOMDocumentPtr real_;
};
int FailingDocument::failOn = 0;
IXMLDOMDocumentPtr FailingDocument::next;

// Forces failures and captures the log written while they happen.
class DirectivesFailureTest : public DesktopDirectivesTest {
 protected:
  void SetUp() override {
    DesktopDirectivesTest::SetUp();
    RegisterXmlClasses();
    // Capture starts before any call, so both failure lines of a test land in log_.
    ASSERT_TRUE(log_.Start());
  }
  void TearDown() override {
    RegisterXmlClass();
    DesktopDirectivesTest::TearDown();
  }

  CapturedLog log_;
};

TEST_F(DirectivesFailureTest, AnyFailedAdditionFailsTheRewriteEvenWhenALaterOneWorks) {
  // The first desktop's notice cannot be made; the second desktop's permit
  // can. The result must not claim a document that lacks the notice.
  ASSERT_EQ(FailingDocument::next.CreateInstance(CLSID_DOMDocument60), S_OK);
  // From here on, CreateInstance inside ProcessDirectives returns a FailingDocument wrapping next.
  ComRegisterClass(CLSID_DOMDocument60, &ComCreateObject<FailingDocument>);
  // Trace: the maintained desktop has both permits but no message, so its AddNotice makes the
  // first createElement call, which brings the count to zero and throws; the second desktop is
  // never reached.
  FailingDocument::failOn = 1;
  std::string output;
  EXPECT_FALSE(DesktopDirectivesXml::ProcessDirectives(
      true,
      "<desktop-directives><desktop version=\"[4.0,]\">" + kOff + "</desktop><desktop version=\"3\">" + kMessage +
          "<permit-key-gen value=\"true\"/></desktop></desktop-directives>",
      output));
  EXPECT_EQ(output, "");
  // Still 0 and not negative: no createElement ran after the failure, so the rewrite stopped at
  // the first failed addition.
  EXPECT_EQ(FailingDocument::failOn, 0);
  // Releases the real document so the static does not keep it past CoUninitialize in TearDown.
  FailingDocument::next = nullptr;
}

TEST_F(DirectivesFailureTest, FailuresAreLoggedWithTheCodeAndItsMeaning) {
  std::string output;
  // Not permitted with a different root: there is no desktop-directives, so appending the
  // maintained desktop fails with E_POINTER, 80004003.
  EXPECT_FALSE(DesktopDirectivesXml::ProcessDirectives(true, "<other/>", output));
  // From here on, making the document fails with REGDB_E_CLASSNOTREG, 80040154, so the permitted
  // rewrite of kFixed fails before loading.
  ComRegisterClass(CLSID_DOMDocument60, [](REFIID, void** object) {
    *object = nullptr;
    return REGDB_E_CLASSNOTREG;
  });
  EXPECT_FALSE(DesktopDirectivesXml::ProcessDirectives(false, kFixed, output));
  EXPECT_EQ(output, "");

  const std::vector<std::wstring> lines = log_.Written();
  // These errors are issued from a bare code with no source or description, so both print empty.
  const std::vector<std::wstring> expected = {
      L"DesktopDirectivesXml::ProcessDirectives - Code = 80004003, WCode = 0000, Code meaning = Invalid pointer,",
      L"\tSource = , Description =",
      L"DesktopDirectivesXml::ProcessDirectives - Code = 80040154, WCode = 0000, Code meaning = Class not registered,",
      L"\tSource = , Description =",
  };
  for (const std::wstring& text : expected) {
    bool found = false;
    // Matched as substrings, so neither whatever the log adds around a line nor the order of the
    // lines matters.
    for (const std::wstring& line : lines) found = found || line.find(text) != std::wstring::npos;
    EXPECT_TRUE(found) << std::string(text.begin(), text.end());
  }
}

}  // namespace
