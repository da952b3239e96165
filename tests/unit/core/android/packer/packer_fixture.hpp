#pragma once
// A temporary folder that is the working directory of the test (the packer
// works on the project in the working directory), with helpers to copy the
// sample projects, snapshot a tree and capture what was printed.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <string>

#include "support/test_support.hpp"

namespace mivra::core::android::packer {

class PackerTest : public test::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    old_cwd_ = std::filesystem::current_path().string();
    ASSERT_EQ(chdir(dir_.c_str()), 0);
  }
  void TearDown() override {
    if (!old_cwd_.empty()) {
      EXPECT_EQ(chdir(old_cwd_.c_str()), 0);
    }
    TempDirTest::TearDown();
  }

  // Copies examples/<name> (a sample Android project) to "project" and makes
  // it the working directory.
  void UseExample(const std::string& name) const {
    std::filesystem::copy(std::string(MIVRA_SOURCE_DIR) + "/examples/" + name, Path("project"),
                          std::filesystem::copy_options::recursive);
    ASSERT_EQ(chdir(Path("project").c_str()), 0);
  }

  // Every file below the working directory (or `sub`), relative, with its content.
  std::map<std::string, std::string> Snapshot(const std::string& sub = "") const {
    std::map<std::string, std::string> files;
    const std::string root = sub.empty() ? dir_ : Path(sub);
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(root, ec);
         !ec && it != std::filesystem::end(it); ++it) {
      if (!it->is_regular_file()) continue;
      files[std::filesystem::relative(it->path(), root).string()] =
          test::ReadFileOrEmpty(it->path().string());
    }
    return files;
  }

  // Runs `f` and gives back what it printed to standard output.
  template <class F>
  static std::string Printed(F&& f) {
    testing::internal::CaptureStdout();
    f();
    std::fflush(stdout);
    return testing::internal::GetCapturedStdout();
  }

  std::string old_cwd_;
};

}  // namespace mivra::core::android::packer
