/*
 * Creates a temporary folder, points the system-information code at it through
 * SetProcRootForTesting, lets tests write files into it, and on destruction points that code back
 * and deletes the folder.
 */
#include "testing/proc_fixture.h"

#include <stdlib.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "platform/win32/proc_files.h"

namespace morvale::testing {

ScopedProcFolder::ScopedProcFolder() {
  std::string pattern = (std::filesystem::temp_directory_path() / "morvale-proc.XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) ADD_FAILURE() << "cannot create " << pattern;
  path_ = pattern;
  SetProcRootForTesting(path_.c_str());
}

ScopedProcFolder::~ScopedProcFolder() {
  // The root is reset before the removal, so no reader is left pointing at a deleted folder.
  SetProcRootForTesting(nullptr);
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

void ScopedProcFolder::Write(std::string_view relative, std::string_view text) const {
  const std::filesystem::path file = std::filesystem::path(path_) / relative;
  // Missing parent folders are made first, so writing "17/status" works without making "17"
  // beforehand.
  std::filesystem::create_directories(file.parent_path());
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
  if (!out) ADD_FAILURE() << "cannot write " << file;
}

}  // namespace morvale::testing
