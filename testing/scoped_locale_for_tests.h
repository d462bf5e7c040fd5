// Test support: one category of the process's locale set to a locale that a
// BuiltLocale (testing/built_locale_for_tests.h) made, with LOCPATH naming its
// folder; the category and LOCPATH are given back when the object goes.
//
//   const BuiltLocale turkish("tr_TR.UTF-8", "tr_TR", "UTF-8");
//   const ScopedLocale ctype(turkish, LC_CTYPE, "tr_TR.UTF-8");
//   ASSERT_TRUE(ctype.set());
//
// Test threads only, while no other thread reads the locale.
#pragma once

#include <stdlib.h>

#include <clocale>
#include <optional>
#include <string>

#include "testing/built_locale_for_tests.h"

class ScopedLocale {
 public:
  ScopedLocale(const BuiltLocale& locale, int category, const char* name)
      : category_(category), before_(std::setlocale(category, nullptr)) {
    if (const char* path = std::getenv("LOCPATH")) path_ = path;
    set_ = locale.made() && setenv("LOCPATH", locale.folder().c_str(), 1) == 0 &&
           std::setlocale(category, name) != nullptr;
  }
  ~ScopedLocale() {
    std::setlocale(category_, before_.c_str());
    if (path_) {
      setenv("LOCPATH", path_->c_str(), 1);
    } else {
      unsetenv("LOCPATH");
    }
  }
  ScopedLocale(const ScopedLocale&) = delete;
  ScopedLocale& operator=(const ScopedLocale&) = delete;

  // True when the category now names the locale.
  bool set() const { return set_; }

 private:
  int category_;
  std::string before_;
  std::optional<std::string> path_;
  bool set_ = false;
};
