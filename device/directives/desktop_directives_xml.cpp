/*
 * Rewrites a desktop-directives XML document so its permits match one mode, working through a DOM
 * document of class CLSID_DOMDocument60 made for each call. ProcessDirectives loads the input and
 * walks each "desktop" directly under the root. It sets each desktop's permit values and, when
 * keys are not permitted, appends the notice and any missing permits, then adds a maintained
 * "desktop" if none carried that version. When keys are permitted, it removes any message whose
 * text is exactly the notice. Every DOM failure arrives as a _com_error, caught once at the end,
 * logged and turned into false with an empty output.
 */
#include "device/directives/desktop_directives_xml.h"

#include <cstring>

#include "diagnostics/log.h"
#include "platform/com/com_error.h"
#include "platform/win32/text.h"
#include "platform/xml/xml.h"

using namespace xml;

// Must stay identical to the user-message text inside kNotPermittedDirectives: the permitted mode
// removes a message only when its text equals this exactly, so a mismatch would leave the fixed
// text's message in place.
const char DesktopDirectivesXml::kNotice[] =
    "Desktop generation of encryption keys and injection of IT policies have been turned off by your system "
    "administrator.";

// Already in rewritten form: a not-permitted pass over it finds the maintained desktop, its
// message and both permits, and changes nothing.
const char DesktopDirectivesXml::kNotPermittedDirectives[] =
    "<desktop-directives version=\"1.0\"><desktop version=\"[4.0,]\"><user-message lang=\"0009\">Desktop generation "
    "of encryption keys and injection of IT policies have been turned off by your system administrator."
    "</user-message><permit-key-gen value=\"false\"/><permit-sb-inject value=\"false\"/></desktop>"
    "</desktop-directives>";

namespace {

// Prefix of every logged failure line.
constexpr char kOperation[] = "DesktopDirectivesXml::ProcessDirectives";
// Used both to recognise a maintained desktop and as the version written on one that is added.
constexpr wchar_t kMaintainedVersion[] = L"[4.0,]";

// A null BSTR, which is how empty text can arrive, compares as the empty string instead of being
// passed to wcscmp.
bool SameText(const _bstr_t& text, const wchar_t* expected) {
  const wchar_t* chars = text;
  return std::wcscmp(chars != nullptr ? chars : L"", expected) == 0;
}

// Appends to `parent` a new element with one attribute and, when given, the
// text. Throws `_com_error` when a step fails.
void AddElement(IXMLDOMDocument* doc, IXMLDOMNode* parent, const wchar_t* name, const wchar_t* attribute,
                const wchar_t* value, const char* text = nullptr) {
  IXMLDOMElementPtr element = doc->createElement(name);
  element->setAttribute(attribute, value);
  if (text != nullptr) element->Puttext(_bstr_t(text));
  parent->appendChild(element);
}

void AddNotice(IXMLDOMDocument* doc, IXMLDOMNode* desktop) {
  AddElement(doc, desktop, L"user-message", L"lang", L"0009", DesktopDirectivesXml::kNotice);
}

// Null becomes "" so the log's %s never receives a null pointer.
const char* Narrow(const _bstr_t& text) {
  const char* narrow = text;
  return narrow != nullptr ? narrow : "";
}

}  // namespace

bool DesktopDirectivesXml::ProcessDirectives(bool keysNotPermitted, const std::string& input, std::string& output) {
  output.clear();
  // The only path that skips COM: there is nothing to load, so the fixed document is returned as
  // it is. An empty input in the permitted mode falls through and fails to load.
  if (input.empty() && keysNotPermitted) {
    output = kNotPermittedDirectives;
    return true;
  }
  try {
    RegisterXmlClasses();
    IXMLDOMDocumentPtr doc;
    const HRESULT created = doc.CreateInstance(CLSID_DOMDocument60);
    if (FAILED(created)) _com_issue_error(created);
    doc->Putasync(VARIANT_FALSE);
    // An input that does not load returns false without logging; output was already emptied above.
    if (doc->loadBytes(input.data(), input.size()) == VARIANT_FALSE) return false;

    const wchar_t* permit = keysNotPermitted ? L"false" : L"true";
    // Built once, as a function-local static, as the wide text that message elements are compared
    // with below.
    static const _bstr_t notice(win32_internal::WideFromUtf8(kNotice).c_str());
    bool maintainedFound = false;
    IXMLDOMNodePtr root = doc->selectSingleNode(L"desktop-directives");
    if (root != nullptr) {
      IXMLDOMNodeListPtr desktops = root->selectNodes(L"desktop");
      // Only "desktop" children of the root are visited; a "Desktop" element or a deeper one is
      // left alone.
      for (LONG d = 0; d < desktops->Getlength(); ++d) {
        IXMLDOMNodePtr desktop = desktops->Getitem(d);
        IXMLDOMNodePtr version = desktop->Getattributes()->getNamedItem(L"version");
        // Any desktop with this exact version counts, whatever it holds; it is still completed
        // below like the others.
        if (version != nullptr && SameText(_bstr_t(version->GetnodeValue()), kMaintainedVersion)) {
          maintainedFound = true;
        }
        bool hasKeyGen = false;
        bool hasSbInject = false;
        bool hasMessage = false;
        // Element children only, so whitespace text between elements is neither changed nor
        // counted.
        IXMLDOMNodeListPtr children = desktop->selectNodes(L"./*");
        for (LONG c = 0; c < children->Getlength(); ++c) {
          IXMLDOMNodePtr child = children->Getitem(c);
          const _bstr_t name = child->GetnodeName();
          if (SameText(name, L"permit-key-gen")) {
            hasKeyGen = true;
            AsElement(child)->setAttribute(L"value", permit);
          } else if (SameText(name, L"permit-sb-inject")) {
            hasSbInject = true;
            AsElement(child)->setAttribute(L"value", permit);
          } else if (SameText(name, L"user-message")) {
            hasMessage = true;
            // Only a message whose text is exactly the notice is removed; in the not-permitted
            // mode any message, whatever its text, counts as present.
            if (!keysNotPermitted && child->Gettext() == notice) desktop->removeChild(child);
          }
        }
        // A failed addition ends the whole rewrite: the document would lack
        // what it must hold.
        if (keysNotPermitted) {
          // Missing parts are appended after the existing children in this order: notice, key-gen,
          // sb-inject. For example, a desktop holding only permit-key-gen gains the notice and
          // then permit-sb-inject.
          if (!hasMessage) AddNotice(doc, desktop);
          if (!hasKeyGen) AddElement(doc, desktop, L"permit-key-gen", L"value", L"false");
          if (!hasSbInject) AddElement(doc, desktop, L"permit-sb-inject", L"value", L"false");
        }
      }
    }

    // Added last under the root, after any other children, and complete, so a second pass finds
    // nothing to add.
    if (keysNotPermitted && !maintainedFound) {
      IXMLDOMElementPtr desktop = doc->createElement(L"desktop");
      desktop->setAttribute(L"version", kMaintainedVersion);
      AddNotice(doc, desktop);
      AddElement(doc, desktop, L"permit-key-gen", L"value", L"false");
      AddElement(doc, desktop, L"permit-sb-inject", L"value", L"false");
      root->appendChild(desktop);  // no root: E_POINTER, logged below
    }

    // Assigned only after every change has succeeded, so a failure never leaves partial text in
    // output.
    output = doc->saveBytes();
    return true;
  } catch (const _com_error& e) {
    // Emptied on every failure path, so false always comes with an empty output.
    output.clear();
    // Error is printed as 8 hex digits and WCode as 4.
    LogMessage(2, "%s - Code = %08lx, WCode = %04x, Code meaning = %s,", kOperation, e.Error(), e.WCode(),
               Narrow(_bstr_t(e.ErrorMessage())));
    LogMessage(2, "\tSource = %s, Description = %s", Narrow(e.Source()), Narrow(e.Description()));
  } catch (...) {
    // Any exception other than a COM error is logged without details.
    output.clear();
    LogMessage(2, "%s - Exception handled", kOperation);
  }
  return false;
}
