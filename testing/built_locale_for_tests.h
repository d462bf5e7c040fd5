// A locale built for a test with localedef (from the `locales` package) in
// a folder of its own under the temporary directory, removed with the
// object. A process finds it through LOCPATH naming that folder.
//
//   BuiltLocale latin1("en_US.ISO-8859-1", "en_US", "ISO-8859-1");
//   ASSERT_TRUE(latin1.made());
//   setenv("LOCPATH", latin1.folder().c_str(), 1);
//
// glibc keeps the path list of LOCPATH for the process's life, out of the
// leak checker's sight: a child given LeakSuppressions() in LSAN_OPTIONS
// is not failed for it.
//
// Test threads only; one object per locale.
#pragma once

#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

// This process's leak checker is told the same, once a test of the program
// has set LOCPATH: glibc's locale calls (newlocale, setlocale) then keep
// such a list. Weak, so that every test file of a program may include this.
extern "C" __attribute__((weak)) const char* __lsan_default_suppressions() { return "leak:__argz_add_sep\n"; }

class BuiltLocale {
 public:
  // Locale `name` of the system's definition `source` in character set
  // `charmap`.
  BuiltLocale(const std::string& name, const std::string& source, const std::string& charmap) {
    std::string pattern = (std::filesystem::temp_directory_path() / "morvale-locale.XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) return;
    folder_ = pattern;
    const std::string command =
        "localedef -i " + source + " -f " + charmap + " '" + folder_ + "/" + name + "' >/dev/null 2>&1";
    made_ = std::system(command.c_str()) == 0;
    std::ofstream(LeakSuppressions()) << "leak:__argz_add_sep\n";
  }
  ~BuiltLocale() {
    std::error_code ignored;
    if (!folder_.empty()) std::filesystem::remove_all(folder_, ignored);
  }
  BuiltLocale(const BuiltLocale&) = delete;
  BuiltLocale& operator=(const BuiltLocale&) = delete;

  bool made() const { return made_; }
  const std::string& folder() const { return folder_; }
  // A suppressions file for LSAN_OPTIONS, in the folder.
  std::string LeakSuppressions() const { return folder_ + "/leaks"; }

 private:
  std::string folder_;
  bool made_ = false;
};
