/*
 * Tests the symbol path against folders worked out independently and against the text sent to the
 * debugger output, which the hook collects in g_debugOutput. Before each test the fixture unsets
 * the three path variables and installs the hook. After it, the fixture puts back the saved values
 * and the previous hook, so each test sees only the variables it sets itself.
 */
#include "diagnostics/symbol_engine.h"

#include <stdlib.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "diagnostics/capture_output_for_tests.h"
#include "diagnostics/log_files_for_tests.h"
#include "platform/win32/system_info.h"

namespace {

std::string g_debugOutput;
void CaptureDebugOutput(const char* text) { g_debugOutput += text; }

// The environment variables of the path, set or unset for one test.
class SymbolPathTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : kNames) {
      const char* value = getenv(name);
      // An unset variable is kept as nullopt, so TearDown unsets it again instead of setting it
      // empty, which the engine treats differently: unset is logged as a failure, empty is not.
      saved_.push_back(value != nullptr ? std::optional<std::string>(value) : std::nullopt);
      unsetenv(name);
    }
    g_debugOutput.clear();
    previousHook_ = SetDebugOutputHookForTesting(CaptureDebugOutput);
  }
  void TearDown() override {
    SetDebugOutputHookForTesting(previousHook_);
    for (std::size_t i = 0; i < saved_.size(); ++i) {
      if (saved_[i]) {
        setenv(kNames[i], saved_[i]->c_str(), 1);
      } else {
        unsetenv(kNames[i]);
      }
    }
  }

  static std::string ProgramFolder() {
    // The program file's folder, as the engine's cut after the last '/' gives it.
    return std::filesystem::read_symlink("/proc/self/exe").parent_path().string();
  }

  static constexpr const char* kNames[] = {"_NT_SYMBOL_PATH", "_NT_ALTERNATE_SYMBOL_PATH", "SYSTEMROOT"};
  std::vector<std::optional<std::string>> saved_;
  DebugOutputHook previousHook_ = nullptr;
};

TEST_F(SymbolPathTest, FoldersAndVariablesInOrder) {
  setenv("_NT_SYMBOL_PATH", "srv*/symbols", 1);
  setenv("_NT_ALTERNATE_SYMBOL_PATH", "", 1);  // set but empty: nothing, and no failure
  setenv("SYSTEMROOT", "/win", 1);
  const std::string expected =
      std::filesystem::current_path().string() + ";" + ProgramFolder() + ";srv*/symbols;/win";

  CapturedLog log;
  ASSERT_TRUE(log.Start());
  SymbolEngine engine;
  const std::vector<std::wstring> lines = log.Written();
  EXPECT_EQ(std::string(engine.SymbolPath()), expected);
  EXPECT_EQ(g_debugOutput, "Symbols Path: " + expected + "\n");
  // No log line at all: every part was read, and the empty variable counts as read.
  EXPECT_TRUE(lines.empty());
}

TEST_F(SymbolPathTest, MissingPartsAreLeftOutAndLogged) {
  TempFolder gone;
  const std::filesystem::path here = std::filesystem::current_path();
  // Entering the temporary folder and then removing it makes the current-folder query fail while
  // the process keeps running.
  ASSERT_EQ(chdir(gone.path().c_str()), 0);
  std::filesystem::remove(gone.path());
  setenv("SYSTEMROOT", "/win", 1);

  CapturedLog log;
  ASSERT_TRUE(log.Start());
  SymbolEngine engine;
  const std::vector<std::wstring> lines = log.Written();
  // The working folder is put back right after the engine has read it and before any check, so
  // later tests do not run in the removed folder.
  std::filesystem::current_path(here);

  EXPECT_EQ(std::string(engine.SymbolPath()), ProgramFolder() + ";/win");
  // The two unset variables are each logged with code 203 and an empty error text; SYSTEMROOT is
  // set, so it adds its value and logs nothing.
  EXPECT_EQ(lines, (std::vector<std::wstring>{
                       L"[SymbolEngine::GetSymbolPath] Cannot get current folder name, the function "
                       L"returns error: No such file or directory. code (2)",
                       L"[SymbolEngine::GetSymbolPath] Cannot get env value for _NT_SYMBOL_PATH, the "
                       L"function returns error: . code (203)",
                       L"[SymbolEngine::GetSymbolPath] Cannot get env value for "
                       L"_NT_ALTERNATE_SYMBOL_PATH, the function returns error: . code (203)",
                   }));
}

TEST_F(SymbolPathTest, CopiesOnlyWhatTheBufferHolds) {
  setenv("SYSTEMROOT", "/win", 1);
  SymbolEngine engine;
  const std::string path = engine.SymbolPath();
  struct Case {
    int size;
    bool written;
    std::string text;
  };
  // Sizes below 1 return null and leave the buffer as it was; size 1 gives only the terminator;
  // size 5 cuts the path to four characters; path length plus one fits all of it.
  const Case cases[] = {
      {0, false, "untouched"},
      {-3, false, "untouched"},
      {1, true, ""},
      {5, true, path.substr(0, 4)},
      {static_cast<int>(path.size()) + 1, true, path},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    char buffer[8192];
    std::strcpy(buffer, "untouched");
    const char* result = engine.GetSymbolPath(buffer, c.size);
    EXPECT_EQ(result, c.written ? buffer : nullptr);
    EXPECT_EQ(std::string(buffer), c.text);
  }

  CapturedLog log;
  ASSERT_TRUE(log.Start());
  EXPECT_EQ(engine.GetSymbolPath(nullptr, 100), nullptr);
  EXPECT_EQ(log.Written(), std::vector<std::wstring>{L"SymbolEngine::GetSymbolPath Buffer is null"});
}

}  // namespace
