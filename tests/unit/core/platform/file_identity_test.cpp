/*
 * Compares the identity computed for a file with what stat reports, then checks that changes to
 * the file yield a different identity. The fixture gives each test a temporary folder. The change
 * cases are table-driven: each pass resets the same file, takes an identity, waits for the file
 * clock, applies one change and compares.
 */
#include "core/platform/file_identity.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>

#include "support/file_clock.hpp"
#include "support/test_support.hpp"

namespace mivra::core::platform {
namespace {

namespace fs = std::filesystem;
using test::TempDirTest;
using test::WriteFileOrDie;

class FileIdentityTest : public TempDirTest {};

TEST_F(FileIdentityTest, IsWhatTheSystemReports) {
  Write("f", "12345");
  auto id = GetFileIdentity(Path("f"));
  ASSERT_TRUE(id.ok()) << id.error().Message();
  struct stat st {};
  ASSERT_EQ(stat(Path("f").c_str(), &st), 0);
  EXPECT_EQ(id->device, static_cast<uint64_t>(st.st_dev));
  EXPECT_EQ(id->file, static_cast<uint64_t>(st.st_ino));
  EXPECT_EQ(id->size, 5u);
  // Whole seconds are scaled to nanoseconds before the rest is added: 2 s and 5 ns give
  // 2000000005. The LL literal keeps the product in 64 bits.
  EXPECT_EQ(id->modified_ns, st.st_mtim.tv_sec * 1'000'000'000LL + st.st_mtim.tv_nsec);
  EXPECT_EQ(id->changed_ns, st.st_ctim.tv_sec * 1'000'000'000LL + st.st_ctim.tv_nsec);
  EXPECT_TRUE(*GetFileIdentity(Path("f")) == *id);  // asking again changes nothing

  // Through a symbolic link: the file it names.
  fs::create_symlink(Path("f"), Path("link"));
  EXPECT_TRUE(*GetFileIdentity(Path("link")) == *id);

  auto missing = GetFileIdentity(Path("missing"));
  ASSERT_FALSE(missing.ok());
  EXPECT_TRUE(missing.error().IsNotFound());
  EXPECT_EQ(missing.error().Message(), "stat " + Path("missing") + ": no such file or directory");
}

TEST_F(FileIdentityTest, ChangesWithEveryKindOfChange) {
  struct Case {
    std::string what;
    std::function<void(const std::string& path)> change;
  };
  const Case cases[] = {
      {"same-size rewrite with the old write time put back",
       [](const std::string& path) {
         struct stat st {};
         ASSERT_EQ(stat(path.c_str(), &st), 0);
         WriteFileOrDie(path, "abcdX");
         // utimensat takes the access time first and the write time second. Size and write time
         // now match the earlier state, but the call itself makes the kernel stamp a new change
         // time, which no argument here can put back.
         const struct timespec times[2] = {st.st_atim, st.st_mtim};
         ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
       }},
      {"replaced by another file of the same content",
       [](const std::string& path) {
         WriteFileOrDie(path + ".new", "abcde");
         fs::rename(path + ".new", path);
       }},
      {"mode changed", [](const std::string& path) { fs::permissions(path, fs::perms(0700)); }},
      {"appended to", [](const std::string& path) { WriteFileOrDie(path, "abcdef"); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Write("f", "abcde");
    // Gives each pass the same starting mode, so that the later switch to 0700 is a real change.
    fs::permissions(Path("f"), fs::perms(0644));
    auto before = GetFileIdentity(Path("f"));
    ASSERT_TRUE(before.ok());
    // File timestamps advance in coarse steps. Without this wait a change could land in the same
    // step as the first identity, leaving the change time equal and the comparison dependent on
    // luck.
    ASSERT_TRUE(test::WaitForFileClockToPass(dir_, before->changed_ns));
    c.change(Path("f"));
    auto after = GetFileIdentity(Path("f"));
    ASSERT_TRUE(after.ok());
    EXPECT_FALSE(*after == *before);
  }
}

}  // namespace
}  // namespace mivra::core::platform
