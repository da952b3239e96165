/*
 * Checks how CopyFile treats content, file modes and missing parent folders, and how LoadJSONValue
 * reports a bad or absent file. The copy tests pin the exact error texts, which say whether the
 * source or the destination failed and, for several cases, which system call did. They also show
 * that a failed read leaves the destination as it was.
 */
#include "core/provider/file_util.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "core/base/json.hpp"
#include "support/test_support.hpp"

namespace mivra::core::provider {
namespace {
namespace fs = std::filesystem;

class FileUtil : public test::TempDirTest {};

TEST_F(FileUtil, CopyFileMessagesAndFolders) {
  // The explicit length of 5 keeps the leading zero byte; built from the literal alone, the string
  // would be empty.
  Write("src.bin", std::string("\0\x01png", 5));
  ASSERT_TRUE(CopyFile(Path("src.bin"), Path("x/y/dst.bin")).ok());
  EXPECT_EQ(Read("x/y/dst.bin"), std::string("\0\x01png", 5));
  EXPECT_EQ(test::FileMode(Path("x/y/dst.bin")), 0644);
  ASSERT_TRUE(CopyFile(Path("src.bin"), Path("x/key.jks"), platform::kOwnerOnly).ok());
  EXPECT_EQ(test::FileMode(Path("x/key.jks")), 0600);

  Write("keep.txt", "untouched");
  // The destination exists with known content, so the later read shows that a missing source is
  // noticed before the destination is truncated.
  const auto missing = CopyFile(Path("none"), Path("keep.txt"));
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().Message(),
            "error reading source file: open " + Path("none") + ": no such file or directory");
  EXPECT_TRUE(missing.error().IsNotFound());
  EXPECT_EQ(Read("keep.txt"), "untouched");

  // A regular file stands where a parent folder is needed, so the folders for the destination
  // cannot be made.
  Write("file", "");
  const auto bad_dir = CopyFile(Path("src.bin"), Path("file/sub/dst"));
  ASSERT_FALSE(bad_dir.ok());
  EXPECT_EQ(bad_dir.error().Message().rfind("error writing to destination file: ", 0), 0u);
}

TEST_F(FileUtil, CopyFileKeepsModesAndNamesEachStage) {
  Write("src.bin", "new bytes");
  // The old content has 20 bytes and the new one 9, so a copy that did not truncate would leave a
  // visible tail.
  Write("dst.bin", "a longer old content");
  fs::permissions(Path("dst.bin"), fs::perms(0640));
  ASSERT_TRUE(CopyFile(Path("src.bin"), Path("dst.bin")).ok());
  EXPECT_EQ(Read("dst.bin"), "new bytes");
  EXPECT_EQ(test::FileMode(Path("dst.bin")), 0640);

  // A copy onto the source itself leaves it as it is.
  fs::create_hard_link(Path("src.bin"), Path("same.bin"));
  ASSERT_TRUE(CopyFile(Path("src.bin"), Path("same.bin")).ok());
  EXPECT_EQ(Read("src.bin"), "new bytes");

  fs::create_directories(Path("folder"));
  // Linux lets a folder be opened for reading and fails at the first read, hence "read" here and
  // "open" in the write case below.
  const auto folder = CopyFile(Path("folder"), Path("x.bin"));
  ASSERT_FALSE(folder.ok());
  EXPECT_EQ(folder.error().Message(),
            "error reading source file: read " + Path("folder") + ": is a directory");
  const auto onto_folder = CopyFile(Path("src.bin"), Path("folder"));
  ASSERT_FALSE(onto_folder.ok());
  EXPECT_EQ(onto_folder.error().Message(),
            "error writing to destination file: open " + Path("folder") + ": is a directory");
  EXPECT_TRUE(onto_folder.error().Is(std::errc::is_a_directory));
}

TEST_F(FileUtil, LoadJSONErrors) {
  Write("bad.json", "{not json");
  EXPECT_FALSE(LoadJSONValue(Path("bad.json")).ok());
  const auto missing = LoadJSONValue(Path("missing.json"));
  ASSERT_FALSE(missing.ok());
  EXPECT_TRUE(missing.error().IsNotFound());
}

}  // namespace
}  // namespace mivra::core::provider
