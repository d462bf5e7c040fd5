// Test support: a fresh registry and an unbound crypto engine for each test.
//
// CryptoEngineTest gives each test its own registry directory (see
// testing/registry_fixture.h) and forgets the engine binding before and
// after the test, so that every test starts in a process that never loaded
// the engine. PointEngineAt writes the "CryptoLibraryPath" value; the
// folders of the project's engine builds come from the build
// (MORVALE_TEST_ENGINE_DIR, MORVALE_TEST_ENGINE_WITHOUT_DECODE_DIR), and
// RunRegcrypt runs the tool that writes encrypted values into the test's
// registry (MORVALE_REGCRYPT). Link crypto_engine_for_tests to have them.
// Tests run on one thread; the fixture is not for concurrent use.
#pragma once

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/qoru.h"
#include "testing/registry_fixture.h"

class CryptoEngineTest : public morvale::testing::RegistryTest {
 protected:
  static constexpr const char* kEngineDir = MORVALE_TEST_ENGINE_DIR;
  static constexpr const char* kEngineWithoutDecodeDir = MORVALE_TEST_ENGINE_WITHOUT_DECODE_DIR;

  void SetUp() override { Qoru::Unload(); }
  void TearDown() override { Qoru::Unload(); }

  // Sets "CryptoLibraryPath" to `folder` (the HKLM file holds only that).
  void PointEngineAt(const std::string& folder) const {
    registry_.WriteRoot("HKLM",
                        "[HKEY_LOCAL_MACHINE\\software\\quillon\\quorrel enterprise "
                        "server\\dispatcher]\n\"CryptoLibraryPath\"=\"" +
                            folder + "\"\n");
  }

  // A new, empty folder inside the test's registry directory.
  std::string NewFolder(const std::string& name) const {
    const std::string folder = registry_.path() + "/" + name;
    std::filesystem::create_directory(folder);
    return folder;
  }

  // Runs the encrypt tool with `args`, its standard input reading `input`,
  // or the file or folder `inputPath` when given (its errors go to *errors
  // when given, else nowhere); its exit status, or -1 when it could not run.
  int RunRegcrypt(std::vector<std::string> args, const std::string& input = "",
                  std::string* errors = nullptr, const std::string* inputPath = nullptr) const {
    if (inputPath == nullptr) registry_.WriteFile("regcrypt-input", input);
    const std::string inputFile =
        inputPath != nullptr ? *inputPath : registry_.path() + "/regcrypt-input";
    const std::string errorFile = errors != nullptr ? registry_.path() + "/regcrypt-errors" : "/dev/null";
    args.insert(args.begin(), MORVALE_REGCRYPT);
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    const pid_t child = fork();
    if (child == 0) {
      const int in = open(inputFile.c_str(), O_RDONLY);
      const int err = open(errorFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      if (in < 0 || err < 0 || dup2(in, 0) < 0 || dup2(err, 2) < 0) _exit(126);
      execv(argv[0], argv.data());
      _exit(127);
    }
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
    if (errors != nullptr) {
      std::ifstream file(errorFile);
      errors->assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    }
    return WEXITSTATUS(status);
  }

  // Copies the engine of `fromDir` into `folder`.
  static void InstallEngine(const char* fromDir, const std::string& folder) {
    std::filesystem::copy_file(std::string(fromDir) + "/Qoru.DLL", folder + "/Qoru.DLL",
                               std::filesystem::copy_options::overwrite_existing);
  }
};
