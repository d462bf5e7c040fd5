/*
 * Turns a line-based description into an Organisation of containers, users and stores, and rejects
 * the whole text at its first error. Parse feeds each line to Line, which skips blanks and
 * comments, sends section headers to Header and "key = value" lines to Field. Header closes the
 * previous section with FinishSection before it opens the next one. After the last line,
 * FinishSection runs once more and CheckReferences resolves the container names users gave. Every
 * error goes through Fail, which keeps the first message only; the organisation is handed out only
 * when no error occurred.
 */
#include "platform/mapi/profile_description.h"

#include <map>
#include <set>

#include "platform/mapi/internal/text.h"

namespace mapi_profile {
namespace {

using mapi_internal::FoldedKey;
using mapi_internal::TrimBlanks;

// Strict UTF-8 check: it rejects bad lead bytes, truncated sequences, bytes that are not
// continuations, overlong forms, surrogates and values above U+10FFFF. For example, "\xC0\x80"
// decodes to 0, which is below kSmallest[2] = 0x80, so the check fails.
bool IsValidUtf8(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const auto c = static_cast<unsigned char>(text[i]);
    std::size_t length;
    std::uint32_t code;
    if (c < 0x80) {
      length = 1;
      code = c;
    } else if ((c & 0xE0) == 0xC0) {
      length = 2;
      code = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      length = 3;
      code = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      length = 4;
      code = c & 0x07;
    } else {
      return false;
    }
    // A sequence cut off by the end of the line fails here, before any byte past the end is read.
    if (i + length > text.size()) return false;
    for (std::size_t k = 1; k < length; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0) != 0x80) return false;
      code = (code << 6) | (next & 0x3F);
    }
    // Indexed by sequence length, this gives the smallest code that needs that many bytes;
    // anything smaller is an overlong encoding.
    static constexpr std::uint32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
    if (code < kSmallest[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
      return false;
    }
    i += length;
  }
  return true;
}

// Container names must be non-empty ASCII letters, digits, '.', '-' and '_'.
bool IsName(std::string_view name) {
  if (name.empty()) return false;
  for (char c : name) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '.' || c == '-' || c == '_';
    if (!ok) return false;
  }
  return true;
}

// Its state builds up across lines and sections, so each text needs a fresh Parser, as
// ParseOrganisation provides.
class Parser {
 public:
  bool Parse(std::string_view text, Organisation* out, std::string* error) {
    std::size_t start = 0;
    while (start <= text.size() && ok_) {
      std::size_t end = text.find('\n', start);
      if (end == std::string_view::npos) end = text.size();
      std::string_view line = text.substr(start, end - start);
      // Lines ending in CRLF lose the '\r', so they are not rejected as control characters.
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      ++line_;
      Line(line);
      start = end + 1;
    }
    // The last section has no following header to close it. References are checked only at the end
    // because a user may name a container defined further down.
    if (ok_) FinishSection();
    if (ok_) CheckReferences();
    // On failure *out is left as it was.
    if (!ok_) {
      *error = error_;
      return false;
    }
    *out = std::move(organisation_);
    return true;
  }

 private:
  enum class Section { kNone, kContainer, kUser, kStore };

  // Only the first failure is kept; later calls do nothing. Clearing ok_ also stops the line loop
  // in Parse.
  void Fail(int line, const std::string& message) {
    if (!ok_) return;
    ok_ = false;
    error_ = "line " + std::to_string(line) + ": " + message;
  }
  void Fail(const std::string& message) { Fail(line_, message); }

  void Line(std::string_view line) {
    for (char c : line) {
      // Control characters are checked on the raw line, before trimming. A tab is let through
      // here, but one left inside a value is refused further down.
      if (static_cast<unsigned char>(c) < 0x20 && c != '\t') return Fail("control character");
      if (c == 0x7F) return Fail("control character");
    }
    if (!IsValidUtf8(line)) return Fail("not UTF-8 text");
    const std::string_view content = TrimBlanks(line);
    // A '#' is a comment only as the first non-blank character; a '#' after a value is part of
    // that value.
    if (content.empty() || content.front() == '#') return;
    if (content.front() == '[') return Header(content);
    // Only the first '=' splits the line, so "dn = /o=Org/cn=user" gives key "dn" and value
    // "/o=Org/cn=user".
    const std::size_t equals = content.find('=');
    if (equals == std::string_view::npos) return Fail("expected \"key = value\" or a section");
    const std::string key(TrimBlanks(content.substr(0, equals)));
    const std::string value(TrimBlanks(content.substr(equals + 1)));
    if (value.empty()) return Fail("\"" + key + "\" has no value");
    if (value.find('\t') != std::string::npos) return Fail("control character");
    Field(key, value);
  }

  void Header(std::string_view header) {
    // A line such as "[user" that opens with '[' but lacks ']' fails here.
    if (header.back() != ']') return Fail("a section header ends with ']'");
    // This must run before seen_ is cleared, because FinishSection checks the required keys of the
    // section being closed.
    FinishSection();
    if (!ok_) return;
    const std::string_view inside = TrimBlanks(header.substr(1, header.size() - 2));
    seen_.clear();
    sectionLine_ = line_;
    if (inside == "user") {
      section_ = Section::kUser;
      organisation_.users.emplace_back();
    } else if (inside == "store") {
      section_ = Section::kStore;
      organisation_.stores.emplace_back();
    } else if (inside.substr(0, 10) == "container ") {
      const std::string name(TrimBlanks(inside.substr(10)));
      if (!IsName(name)) return Fail("a container's name is letters, digits, '.', '-' and '_'");
      // containerLines_ also serves the "parent" check and CheckReferences, so it must hold every
      // container seen so far.
      if (containerLines_.count(name) != 0) return Fail("container \"" + name + "\" is defined twice");
      containerLines_[name] = line_;
      section_ = Section::kContainer;
      organisation_.containers.emplace_back();
      organisation_.containers.back().name = name;
    } else {
      // After an unknown header, section_ stays kNone from FinishSection, but the failure already
      // stops parsing.
      Fail("unknown section \"[" + std::string(inside) + "]\"");
    }
  }

  // Records a key of the current section; false (failed) when it repeats
  // and may not.
  bool Once(const std::string& key) {
    // insert reports false for a key this section already holds.
    if (!seen_.insert(key).second) {
      Fail("\"" + key + "\" is given twice");
      return false;
    }
    return true;
  }

  // Values always go to the last record of the current kind, which Header appended.
  void Field(const std::string& key, const std::string& value) {
    switch (section_) {
      case Section::kNone:
        return Fail("\"" + key + "\" before any section");
      case Section::kContainer: {
        ContainerDescription& c = organisation_.containers.back();
        if (key == "display-name") {
          if (Once(key)) c.displayName = value;
        } else if (key == "parent") {
          if (!Once(key)) return;
          // The parent must have a header earlier than this one and must differ from the
          // container's own name. Each parent therefore comes earlier in the text, and no chain
          // can loop.
          if (containerLines_.count(value) == 0 || value == c.name) {
            return Fail("parent \"" + value + "\" is no container defined above");
          }
          c.parent = value;
        } else if (key == "global") {
          if (!Once(key)) return;
          if (value != "yes" && value != "no") return Fail("global is \"yes\" or \"no\"");
          c.global = value == "yes";
        } else {
          Fail("unknown key \"" + key + "\" in a container");
        }
        return;
      }
      case Section::kUser: {
        UserDescription& u = organisation_.users.back();
        if (key == "display-name") {
          if (Once(key)) u.displayName = value;
        } else if (key == "email-address") {
          if (Once(key)) u.emailAddress = value;
        } else if (key == "address-type") {
          if (Once(key)) u.addressType = value;
        } else if (key == "alias") {
          if (Once(key)) u.alias = value;
        } else if (key == "smtp-address") {
          if (Once(key)) u.smtpAddress = value;
        } else if (key == "home-mdb") {
          if (Once(key)) u.homeMdb = value;
        } else if (key == "proxy-address") {
          // "proxy-address" and "container" may repeat, so they skip Once. Container names are
          // kept with their line so CheckReferences can report the line of the unknown name.
          u.proxyAddresses.push_back(value);
        } else if (key == "container") {
          u.containers.push_back(value);
          containerUses_.emplace_back(value, line_);
        } else {
          Fail("unknown key \"" + key + "\" in a user");
        }
        return;
      }
      case Section::kStore: {
        StoreDescription& s = organisation_.stores.back();
        if (key == "dn") {
          if (Once(key)) s.dn = value;
        } else if (key == "display-name") {
          if (Once(key)) s.displayName = value;
        } else if (key == "role") {
          if (!Once(key)) return;
          if (value == "default") {
            s.role = StoreRole::kDefault;
          } else if (value == "public") {
            s.role = StoreRole::kPublic;
          } else if (value == "mailbox") {
            s.role = StoreRole::kMailbox;
          } else {
            Fail("role is \"default\", \"public\" or \"mailbox\"");
          }
        } else {
          Fail("unknown key \"" + key + "\" in a store");
        }
        return;
      }
    }
  }

  // Checks what the section just ended must hold.
  void FinishSection() {
    // Missing keys are reported at the section's header line, not at the line that ended the
    // section.
    auto require = [&](const char* key) {
      if (seen_.count(key) == 0) Fail(sectionLine_, std::string("the section needs \"") + key + "\"");
    };
    switch (section_) {
      case Section::kNone:
        return;
      case Section::kContainer:
        require("display-name");
        if (organisation_.containers.back().global) {
          // globalLine_ == 0 can mean "none yet" because line numbers start at 1.
          if (globalLine_ != 0) Fail(sectionLine_, "a second global container");
          globalLine_ = sectionLine_;
        }
        break;
      case Section::kUser: {
        require("display-name");
        require("email-address");
        // E-mail addresses are compared by their folded key. The ok_ test skips this when the
        // address was missing.
        const std::string key = FoldedKey(organisation_.users.back().emailAddress);
        if (ok_ && !emails_.insert(key).second) Fail(sectionLine_, "a second user with that e-mail address");
        // Users with no container are checked at the end, since a global container may appear
        // later.
        if (organisation_.users.back().containers.empty()) usersWithoutContainer_.push_back(sectionLine_);
        break;
      }
      case Section::kStore: {
        require("dn");
        require("display-name");
        const StoreDescription& s = organisation_.stores.back();
        if (ok_ && !storeNames_.insert(FoldedKey(s.dn)).second) Fail(sectionLine_, "a second store with that dn");
        // Post-increment: the first default store sees 0 and passes; a second sees 1 and fails.
        if (s.role == StoreRole::kDefault && defaults_++ > 0) Fail(sectionLine_, "a second default store");
        if (s.role == StoreRole::kPublic && publics_++ > 0) Fail(sectionLine_, "a second public store");
        break;
      }
    }
    // The reset means any key before the next header fails as "before any section".
    section_ = Section::kNone;
  }

  void CheckReferences() {
    // The first name with no container definition is reported, at the line that named it.
    for (const auto& [name, line] : containerUses_) {
      if (containerLines_.count(name) == 0) return Fail(line, "no container \"" + name + "\"");
    }
    // Users naming no container need a global container; the error points at the first such user's
    // header.
    if (!usersWithoutContainer_.empty() && globalLine_ == 0) {
      Fail(usersWithoutContainer_.front(), "a user names no container and there is no global one");
    }
  }

  Organisation organisation_;
  Section section_ = Section::kNone;
  // The 1-based number of the line being read.
  int line_ = 0;
  int sectionLine_ = 0;
  int globalLine_ = 0;
  int defaults_ = 0;
  int publics_ = 0;
  std::set<std::string> seen_;
  // Maps each container name to its header line.
  std::map<std::string, int> containerLines_;
  std::vector<std::pair<std::string, int>> containerUses_;
  std::vector<int> usersWithoutContainer_;
  std::set<std::string> emails_;
  std::set<std::string> storeNames_;
  bool ok_ = true;
  std::string error_;
};

}  // namespace

// A new Parser per call, so no state carries over between texts.
bool ParseOrganisation(std::string_view text, Organisation* organisation, std::string* error) {
  return Parser().Parse(text, organisation, error);
}

}  // namespace mapi_profile
