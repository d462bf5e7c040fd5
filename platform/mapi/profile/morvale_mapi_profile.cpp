// morvale-mapi-profile: builds a profile of the messaging stand-in from the
// description of an organisation (platform/mapi/profile_description.h).
//
//   morvale-mapi-profile [--default] PROFILE DESCRIPTION
//
// writes the profile PROFILE (the file PROFILE.mapi in the profile
// directory, platform/mapi/mapi.h), replacing one of that name, from the
// description file DESCRIPTION; --default also makes it the profile of a
// logon that names none. Exit codes: 0 built, 1 the description or the
// profile failed (a message on standard error), 2 a bad command line.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/mapi/profile_builder.h"
#include "platform/mapi/profile_directory.h"

namespace {

constexpr char kUsage[] = "usage: morvale-mapi-profile [--default] PROFILE DESCRIPTION\n";

int Fail(const std::string& message) {
  std::fprintf(stderr, "morvale-mapi-profile: %s\n", message.c_str());
  return 1;
}

// Makes `directory` and the folders on its way (mode 0700).
bool MakeDirectories(const std::string& directory, std::string* error) {
  for (std::size_t slash = 0; slash != std::string::npos;) {
    slash = directory.find('/', slash + 1);
    const std::string part = directory.substr(0, slash);
    if (mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) {
      *error = part + ": " + std::strerror(errno);
      return false;
    }
  }
  return true;
}

// Reads the whole of `path`; false with a message when it cannot be opened
// or a read fails (a directory opens, but gives no text).
bool ReadWhole(const std::string& path, std::string* text, std::string* error) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    *error = path + ": " + std::strerror(errno);
    return false;
  }
  char buffer[65536];
  for (;;) {
    const ssize_t got = read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      *error = path + ": " + std::strerror(errno);
      close(fd);
      return false;
    }
    if (got == 0) break;
    text->append(buffer, static_cast<std::size_t>(got));
  }
  close(fd);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  bool makeDefault = false;
  std::vector<std::string> words;
  for (int i = 1; i < argc; ++i) {
    const std::string word = argv[i];
    if (word == "--default") {
      makeDefault = true;
    } else if (word.size() > 1 && word[0] == '-') {
      std::fputs(kUsage, stderr);
      return 2;
    } else {
      words.push_back(word);
    }
  }
  if (words.size() != 2) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  const std::string& name = words[0];
  const std::string& descriptionFile = words[1];
  std::string error;

  std::string text;
  if (!ReadWhole(descriptionFile, &text, &error)) return Fail(error);

  mapi_profile::Organisation organisation;
  if (!mapi_profile::ParseOrganisation(text, &organisation, &error)) {
    return Fail(descriptionFile + ": " + error);
  }
  const std::string directory = mapi_profile::ProfileDirectory();
  if (directory.empty()) return Fail("no profile directory: set MORVALE_MAPI_PROFILE_DIR or HOME");
  std::string path;
  if (!mapi_profile::ProfilePath(name, &path)) return Fail("\"" + name + "\" cannot name a profile");
  if (!MakeDirectories(directory, &error) || !mapi_profile::BuildProfile(organisation, path, &error) ||
      (makeDefault && !mapi_profile::SetDefaultProfileName(name, &error))) {
    return Fail(error);
  }
  std::printf("profile %s: %zu containers, %zu users, %zu stores in %s\n", name.c_str(),
              organisation.containers.size(), organisation.users.size(),
              organisation.stores.size(), path.c_str());
  return 0;
}
