/*
 * Runs the file helpers against real files in a temporary folder, covering writing, replacing,
 * reading, inspecting, listing and removing. Results are checked through separate means, such as
 * the fixture's Read and std::filesystem, so that a helper is not judged by its own sibling. Many
 * cases turn on symbolic links, where the helpers differ in whether they act on the link or on its
 * target. Failures are compared by message or error code, because the named operation and path are
 * part of what callers see.
 */
#include "core/platform/files.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "core/platform/atomic_file.hpp"
#include "support/test_support.hpp"

namespace mivra::core::platform {
namespace {
namespace fs = std::filesystem;

class FilesTest : public test::TempDirTest {};

TEST_F(FilesTest, WriteFileCreatesFoldersAndReplacesContent) {
  const std::string path = Path("a/b/file.txt");
  ASSERT_TRUE(WriteFile(path, "a longer first content").ok());
  EXPECT_EQ(test::FileMode(Path("a")), 0755);
  EXPECT_EQ(test::FileMode(Path("a/b")), 0755);
  EXPECT_EQ(test::FileMode(path), 0644);
  // The new content is 5 bytes against 22 before, so a write that did not drop the old tail would
  // show in the next comparison.
  ASSERT_TRUE(WriteFile(path, "short").ok());
  EXPECT_EQ(Read("a/b/file.txt"), "short");

  // An existing world-readable file written as a credential becomes owner-only.
  ASSERT_TRUE(WriteFile(path, "secret", kOwnerOnly).ok());
  EXPECT_EQ(test::FileMode(path), 0600);
  // The target is a folder, and the system's error code has to survive so that callers can test
  // for it.
  const auto st = WriteFile(Path("a"), "x");
  ASSERT_FALSE(st.ok());
  EXPECT_TRUE(st.error().Is(std::errc::is_a_directory));
}

TEST_F(FilesTest, ReplaceFileKeepsModeAndFollowsLinks) {
  Write("real.gradle", "old");
  fs::permissions(Path("real.gradle"), fs::perms(0640));
  fs::create_symlink(Path("real.gradle"), Path("link.gradle"));
  // Replacing through a link has to leave the link in place and put the content in the file it
  // names. Renaming a new file over the link's own path would turn link.gradle into a regular file
  // and leave real.gradle old.
  ASSERT_TRUE(ReplaceFile(Path("link.gradle"), "new").ok());
  EXPECT_TRUE(fs::is_symlink(Path("link.gradle")));
  EXPECT_EQ(Read("real.gradle"), "new");
  EXPECT_EQ(test::FileMode(Path("real.gradle")), 0640);
  // This target does not exist yet, so there is no mode to keep and the one passed in applies.
  ASSERT_TRUE(ReplaceFile(Path("fresh"), "x", 0600).ok());
  EXPECT_EQ(test::FileMode(Path("fresh")), 0600);
  // No temporary files are left beside the targets.
  size_t count = 0;
  // Counts names that begin with a dot; the iterator leaves out "." and ".." itself, so zero is
  // the clean result.
  for (const auto& e : fs::directory_iterator(dir_))
    count += e.path().filename().string()[0] == '.';
  EXPECT_EQ(count, 0u);
}

TEST_F(FilesTest, ReadFileAndItsErrors) {
  std::string big(3 << 20, '\0');
  // Gives the values 0, 131, 11 and so on, repeating every 251 bytes. As 251 is odd, blocks of a
  // power-of-two size do not line up with the pattern, and a lost or swapped block changes the
  // content.
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 131 % 251);
  Write("big.bin", big);
  auto read = ReadFile(Path("big.bin"));
  ASSERT_TRUE(read.ok());
  EXPECT_EQ(*read, big);

  const auto missing = ReadFile(Path("none"));
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().Message(), "open " + Path("none") + ": no such file or directory");
  EXPECT_TRUE(missing.error().IsNotFound());
  // A folder can be opened for reading; it is the read that fails, hence "read" and not "open" in
  // the message.
  const auto folder = ReadFile(dir_);
  ASSERT_FALSE(folder.ok());
  EXPECT_EQ(folder.error().Message(), "read " + dir_ + ": is a directory");

  // A sink's error stops the reading and comes back as it is.
  const Error stop("enough");
  size_t chunks = 0;
  // The file holds 3 MiB, yet the sink may run only once: its first error has to end the loop.
  const Status stopped = ReadFileChunks(Path("big.bin"), [&](std::string_view) -> Status {
    ++chunks;
    return stop;
  });
  ASSERT_FALSE(stopped.ok());
  EXPECT_TRUE(stopped.error().Wraps(stop));
  EXPECT_EQ(chunks, 1u);
}

TEST_F(FilesTest, InfoOfFilesFoldersAndLinks) {
  Write("script.sh", "#!/bin/sh\n");
  fs::permissions(Path("script.sh"), fs::perms(0750));
  fs::create_directories(Path("folder"));
  // A relative target is resolved from the folder that holds the link, not from the working
  // folder.
  fs::create_symlink("script.sh", Path("link"));
  fs::create_symlink("nowhere", Path("dangling"));

  struct Case {
    const char* name;
    FileType followed;  // GetFileInfo
    FileType itself;    // GetLinkInfo
  };
  for (const Case& c : {Case{"script.sh", FileType::Regular, FileType::Regular},
                        Case{"folder", FileType::Directory, FileType::Directory},
                        Case{"link", FileType::Regular, FileType::Symlink}}) {
    SCOPED_TRACE(c.name);
    auto followed = GetFileInfo(Path(c.name));
    auto itself = GetLinkInfo(Path(c.name));
    ASSERT_TRUE(followed.ok() && itself.ok());
    EXPECT_EQ(followed->type, c.followed);
    EXPECT_EQ(itself->type, c.itself);
  }
  // Through the link the script's own permissions are reported, and the value carries no file type
  // bits.
  EXPECT_EQ(GetFileInfo(Path("link"))->mode, 0750u);
  EXPECT_TRUE(IsExecutableFile(Path("link")));
  // A folder usually has execute bits too, where they mean search permission, so the bits alone
  // cannot decide this.
  EXPECT_FALSE(IsExecutableFile(Path("folder")));

  // A dangling link exists as a link only.
  EXPECT_TRUE(GetLinkInfo(Path("dangling")).ok());
  const auto gone = GetFileInfo(Path("dangling"));
  ASSERT_FALSE(gone.ok());
  EXPECT_TRUE(gone.error().IsNotFound());
  EXPECT_EQ(gone.error().Message(), "stat " + Path("dangling") + ": no such file or directory");
}

TEST_F(FilesTest, ReadDirGivesEachEntryWithItsOwnType) {
  Write("d/file", "");
  fs::create_directories(Path("d/sub"));
  fs::create_symlink("sub", Path("d/link-to-sub"));
  auto entries = ReadDir(Path("d"));
  ASSERT_TRUE(entries.ok());
  // Directory order is unspecified, so the entries are sorted before being checked by index.
  std::sort(entries->begin(), entries->end(),
            [](const DirEntry& a, const DirEntry& b) { return a.name < b.name; });
  ASSERT_EQ(entries->size(), 3u);
  EXPECT_EQ((*entries)[0].name, "file");
  EXPECT_EQ((*entries)[0].type, FileType::Regular);
  EXPECT_EQ((*entries)[1].name, "link-to-sub");
  EXPECT_EQ((*entries)[1].type, FileType::Symlink);
  EXPECT_EQ((*entries)[2].name, "sub");
  EXPECT_EQ((*entries)[2].type, FileType::Directory);

  const auto missing = ReadDir(Path("none"));
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().Message(), "open " + Path("none") + ": no such file or directory");
}

TEST_F(FilesTest, RemovingFilesAndFolders) {
  Write("tree/a/b/c.txt", "c");
  fs::create_symlink(dir_, Path("tree/a/outside"));  // removed as a link, not followed
  ASSERT_TRUE(RemoveAll(Path("tree")).ok());
  EXPECT_FALSE(Exists("tree"));
  // The link inside the tree pointed at this very folder, so following it would have deleted the
  // test's root.
  EXPECT_TRUE(fs::is_directory(dir_));
  EXPECT_TRUE(RemoveAll(Path("tree")).ok());  // already gone

  Write("one.txt", "1");
  ASSERT_TRUE(RemoveFile(Path("one.txt")).ok());
  EXPECT_FALSE(Exists("one.txt"));
  fs::create_directories(Path("folder"));
  const Status folder = RemoveFile(Path("folder"));
  ASSERT_FALSE(folder.ok());
  // Only the prefix is compared, since systems differ in the error they give for unlinking a
  // folder.
  EXPECT_EQ(folder.error().Message().rfind("remove " + Path("folder") + ": ", 0), 0u);
  EXPECT_TRUE(fs::is_directory(Path("folder")));
}

TEST_F(FilesTest, OutputFileCreatesOrFailsOnAnExistingFile) {
  Write("exists.txt", "old content");
  {
    auto file = OutputFile::Create(Path("exists.txt"), 0644);
    ASSERT_TRUE(file.ok());
    ASSERT_TRUE(file->Write("new").ok());
    ASSERT_TRUE(file->Close().ok());
  }
  EXPECT_EQ(Read("exists.txt"), "new");
  // With ExistingFile::Fail the call has to fail before touching the file, so the content written
  // above must still be there.
  const auto exclusive =
      OutputFile::Create(Path("exists.txt"), 0644, ModePolicy::KeepExisting, ExistingFile::Fail);
  ASSERT_FALSE(exclusive.ok());
  EXPECT_TRUE(exclusive.error().Is(std::errc::file_exists));
  EXPECT_EQ(Read("exists.txt"), "new");
}

TEST(CurrentDirectoryTest, IsTheWorkingFolder) {
  auto cwd = CurrentDirectory();
  ASSERT_TRUE(cwd.ok());
  EXPECT_EQ(*cwd, fs::current_path().string());
}

}  // namespace
}  // namespace mivra::core::platform
