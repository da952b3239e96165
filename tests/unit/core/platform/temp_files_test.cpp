/*
 * Checks that temporary folders and files get a new name, a mode for their owner alone, and
 * removal when the object that owns them goes out of scope. The fixture points TMPDIR at an empty
 * subfolder of the test's own folder, so leftovers are easy to see. The two cleanup tests create
 * things in an inner scope, keep only the path, and look at the disk after the scope has closed.
 */
#include "core/platform/temp_files.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "support/scoped_env.hpp"
#include "support/test_support.hpp"

namespace mivra::core::platform {
namespace {
namespace fs = std::filesystem;

class TempFilesTest : public test::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    fs::create_directories(Path("tmp"));
    tmpdir_.emplace(std::map<std::string, std::optional<std::string>>{{"TMPDIR", Path("tmp")}});
  }
  void TearDown() override {
    tmpdir_.reset();
    TempDirTest::TearDown();
  }
  bool TmpIsEmpty() const { return fs::is_empty(Path("tmp")); }
  // Optional so that SetUp can start the override after the folder exists and TearDown can end it
  // before the base class cleans up.
  std::optional<test::ScopedEnv> tmpdir_;
};

TEST_F(TempFilesTest, TempDirIsPrivateAndRemovedWithItsContent) {
  std::string path;
  {
    auto dir = TempDir::Create();
    ASSERT_TRUE(dir.ok());
    path = dir->path();
    EXPECT_EQ(fs::path(path).parent_path(), fs::path(Path("tmp")));
    // Searching backwards from position 0 can match only at the very start, so a result of 0 means
    // the name has this prefix.
    EXPECT_EQ(fs::path(path).filename().string().rfind("mivra_", 0), 0u);
    EXPECT_EQ(test::FileMode(path), 0700);
    // Nothing created the android folder beforehand, so the write has to make it, and the removal
    // below then has to be recursive.
    ASSERT_TRUE(WriteFile(path + "/android/key.jks", "k", kOwnerOnly).ok());
    // Moving the owner moves the duty to remove it.
    TempDir moved(std::move(*dir));
    EXPECT_EQ(moved.path(), path);
  }
  EXPECT_FALSE(fs::exists(path));
  EXPECT_TRUE(TmpIsEmpty());
}

TEST_F(TempFilesTest, TempFileIsNewOwnerOnlyAndRemoved) {
  std::string first;
  {
    auto a = CreateTempFile(Path("tmp"), "VasDolly.", ".jar");
    auto b = CreateTempFile(Path("tmp"), "VasDolly.", ".jar");
    ASSERT_TRUE(a.ok() && b.ok());
    first = a->path();
    EXPECT_NE(a->path(), b->path());
    const std::string name = fs::path(a->path()).filename().string();
    EXPECT_EQ(name.rfind("VasDolly.", 0), 0u) << name;
    EXPECT_TRUE(name.ends_with(".jar")) << name;
    EXPECT_EQ(test::FileMode(a->path()), 0600);
    ASSERT_TRUE(a->Write("jar bytes").ok());
    ASSERT_TRUE(a->Close().ok());
    EXPECT_EQ(test::ReadFileOrEmpty(a->path()), "jar bytes");
  }
  EXPECT_FALSE(fs::exists(first));
  EXPECT_TRUE(TmpIsEmpty());

  // Only the start of the message is compared, because the rest of the file name differs from call
  // to call.
  const auto missing = CreateTempFile(Path("no-such-folder"), "VasDolly.", ".jar");
  ASSERT_FALSE(missing.ok());
  EXPECT_TRUE(missing.error().IsNotFound());
  EXPECT_EQ(missing.error().Message().rfind("open " + Path("no-such-folder") + "/VasDolly.", 0),
            0u);
}

TEST_F(TempFilesTest, MakeTempDirNamesTheFolderItCouldNotMake) {
  // Replaces the fixture's TMPDIR for this test with a folder that is never created, so mkdir
  // fails for lack of a parent.
  const test::ScopedEnv env({{"TMPDIR", Path("missing")}});
  const auto made = MakeTempDir("mivra_");
  ASSERT_FALSE(made.ok());
  EXPECT_TRUE(made.error().IsNotFound());
  EXPECT_EQ(made.error().Message().rfind("mkdir " + Path("missing") + "/mivra_", 0), 0u)
      << made.error().Message();
}

}  // namespace
}  // namespace mivra::core::platform
