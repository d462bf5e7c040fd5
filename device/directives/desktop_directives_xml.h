// DesktopDirectivesXml: rewrites the desktop directives, the small XML
// document in a user's device configuration that tells the user's desktop
// software whether it may generate encryption keys for the device and inject
// service books or IT policies into it, and what to show when it may not.
//
// The document: a root "desktop-directives" holding "desktop" elements, each
// with a "version"; the one of version "[4.0,]" is the one this system
// maintains. Under a "desktop": "permit-key-gen" and "permit-sb-inject",
// each with a "value" of "true" or "false", and "user-message" (attribute
// "lang") holding the notice shown to the user. Names and values are
// compared exactly.
//
// ProcessDirectives sets every permit value of every "desktop" to "false"
// (keys not permitted) or "true" (permitted). Not permitted, each "desktop"
// gains the notice and the permits it lacks, and a maintained "desktop" is
// added when there is none; an empty input gives kNotPermittedDirectives.
// Permitted, the notice is removed wherever it stands unchanged. The result
// is written as platform/xml writes documents (UTF-8, no declaration).
//
// It needs the calling thread to be in a COM apartment (the XML document is
// a component object). Failures return false with an empty output; those of
// the document (made, searched or changed) are logged at level 2, an input
// that does not load is left to the caller to report. Any thread; no shared
// state.
#pragma once

#include <string>

class DesktopDirectivesXml {
 public:
  // The notice of a "user-message".
  static const char kNotice[];
  // The directives when keys are not permitted and there were none before.
  static const char kNotPermittedDirectives[];

  // Rewrites `input` into `output` (emptied first) for the mode; false when
  // the input does not load (an empty one in the permitted mode included),
  // when a not-permitted input has no "desktop-directives" root, or when
  // the document cannot be made or changed.
  static bool ProcessDirectives(bool keysNotPermitted, const std::string& input, std::string& output);
};
