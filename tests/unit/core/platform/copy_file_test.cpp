/*
 * Checks CopyFile by its results: content, mode, the stage at which it failed and the disk blocks
 * used. A table covers the options for folders, existing files, modes and flushing; other tests
 * cover a destination that is the source itself, sources that cannot be read, and sparse files.
 * One test mounts a file system that can share blocks and measures how much of the copy is shared.
 * In each failure test the point is as much what stayed untouched as the error itself, because
 * opening a destination for writing can already destroy its content.
 */
#include "core/platform/copy_file.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <random>

#include "support/loop_mount.hpp"
#include "support/test_support.hpp"
#include "support/unwritable_folder.hpp"

namespace mivra::core::platform {
namespace {
namespace fs = std::filesystem;

class PlatformCopyTest : public test::TempDirTest {
 protected:
  // Reading the mask means setting it, so it is put back at once. Files created by other threads
  // in that moment would get no mask.
  static FileMode Umask() {
    const mode_t mask = umask(0);
    umask(mask);
    return mask;
  }
};

// Three MiB that do not repeat within a MiB, so a misplaced block shows.
std::string Content() {
  std::string data(3 << 20, '\0');
  // Within 4096 bytes the pattern repeats every 251 bytes; i / 4096 shifts it for each further
  // block. Byte 0 is 0, while byte 4096 is (4096 * 7919 + 1) % 251 = 248, so two swapped blocks do
  // not compare equal.
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>((i * 7919 + i / 4096) % 251);
  return data;
}

TEST_F(PlatformCopyTest, Options) {
  const std::string source = Content();
  const FileMode mask = Umask();
  // One row of the table. `condition` is only looked at when `failure` is set, while content and
  // mode are checked after failures too, to show what an unsuccessful copy leaves behind.
  struct Case {
    std::string name;
    std::function<void(const std::string& base)> setup;  // prepares the case's folder
    std::string destination;
    std::function<void(CopyOptions&)> options;  // changes to the defaults
    std::optional<CopyStage> failure;           // nullopt: copied
    std::errc condition = {};
    std::string want_content;  // of the destination afterwards ("-" : missing)
    int want_mode = -1;        // -1: not checked
  };
  // Gives back a setup function, with the mode captured by value because that function runs long
  // after this call has returned. The old file has 5 MiB against the source's 3 MiB, so a copy
  // that does not truncate leaves 2 MiB of "o" at the end.
  auto existing = [](int mode) {
    return [mode](const std::string& base) {
      test::WriteFileOrDie(base + "/out/dst", std::string(5 << 20, 'o'));  // longer than the source
      fs::permissions(base + "/out/dst", fs::perms(mode));
    };
  };
  auto nothing = [](const std::string&) {};
  std::vector<Case> cases = {
      {"new file in new folders",
       nothing,
       "new/a/dst",
       [](CopyOptions&) {},
       std::nullopt,
       {},
       source,
       static_cast<int>(0644 & ~mask)},
      {"new file with its own mode",
       nothing,
       "out/dst",
       [](CopyOptions& o) { o.mode = 0666; },
       std::nullopt,
       {},
       source,
       static_cast<int>(0666 & ~mask)},
      {"existing file truncated, keeps its mode",
       existing(0640),
       "out/dst",
       [](CopyOptions&) {},
       std::nullopt,
       {},
       source,
       0640},
      {"existing file made owner-only",
       existing(0644),
       "out/dst",
       [](CopyOptions& o) {
         o.mode = 0600;
         // Without Force the mode 0600 would be ignored here: an existing file keeps its own mode
         // by default, as the case before shows with 0640.
         o.mode_policy = ModePolicy::Force;
       },
       std::nullopt,
       {},
       source,
       0600},
      {"create-exclusive refuses an existing file", existing(0644), "out/dst",
       [](CopyOptions& o) { o.existing = ExistingFile::Fail; }, CopyStage::OpenDestination,
       std::errc::file_exists, std::string(5 << 20, 'o'), 0644},
      {"create-exclusive makes a new file",
       nothing,
       "out/dst",
       [](CopyOptions& o) { o.existing = ExistingFile::Fail; },
       std::nullopt,
       {},
       source,
       -1},
      {"flushed to storage",
       nothing,
       "out/dst",
       [](CopyOptions& o) { o.flush = FlushToStorage::Yes; },
       std::nullopt,
       {},
       source,
       -1},
      {"a missing folder is not made when asked not to", nothing, "none/dst",
       [](CopyOptions& o) { o.folders = MissingFolders::Fail; }, CopyStage::OpenDestination,
       std::errc::no_such_file_or_directory, "-", -1},
      {"a file where a folder should be",
       [](const std::string& base) { test::WriteFileOrDie(base + "/file", ""); }, "file/dst",
       [](CopyOptions&) {}, CopyStage::OpenDestination, std::errc::not_a_directory, "-", -1},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.name);
    // Each case gets its own folder, so files left by one cannot influence the next.
    const std::string base = "case" + std::to_string(i);
    // The file is there only to bring the folder "out" into being; cases that need a missing
    // folder name another one.
    Write(base + "/out/.keep", "");
    Write(base + "/src", source);
    // The setup runs after the source and "out" exist, so it can put an old destination in place.
    c.setup(Path(base));
    const std::string destination = base + "/" + c.destination;
    CopyOptions options;
    c.options(options);
    const Status st = CopyFile(Path(base + "/src"), Path(destination), options);
    if (c.failure) {
      ASSERT_FALSE(st.ok());
      // The stage says which step failed and the condition says why; both are checked, since the
      // same system error can come from different steps.
      EXPECT_EQ(CopyStageOf(st.error()), c.failure) << st.error().Message();
      EXPECT_TRUE(st.error().Is(c.condition)) << st.error().Message();
    } else {
      ASSERT_TRUE(st.ok()) << st.error().Message();
    }
    // "-" stands for a missing file, so that an empty one could still be told apart from it.
    if (c.want_content == "-") {
      EXPECT_FALSE(Exists(destination));
    } else {
      // A plain comparison inside EXPECT_TRUE keeps megabytes of content out of the output when it
      // fails.
      EXPECT_TRUE(Read(destination) == c.want_content) << "content differs";
    }
    if (c.want_mode >= 0) {
      EXPECT_EQ(test::FileMode(Path(destination)), c.want_mode);
    }
    EXPECT_TRUE(Read(base + "/src") == source) << "the source changed";
  }
}

// Opening the destination with truncation would empty the source before a byte was read. Comparing
// paths would not catch this, as a hard link and a symbolic link name the same file under other
// paths.
TEST_F(PlatformCopyTest, TheSourceItselfIsNeverTruncated) {
  Write("src", "bytes");
  fs::create_hard_link(Path("src"), Path("hard"));
  fs::create_symlink(Path("src"), Path("soft"));
  for (const char* other : {"src", "hard", "soft"}) {
    SCOPED_TRACE(other);
    const Status refused = CopyFile(Path("src"), Path(other));
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(CopyStageOf(refused.error()), CopyStage::OpenDestination);
    EXPECT_EQ(refused.error().Message(), "open " + Path(other) + ": it is the source file itself");
    CopyOptions leave;
    // With this option the same situation counts as success, because the destination already holds
    // the right bytes.
    leave.same_file = SameFile::LeaveAsIs;
    EXPECT_TRUE(CopyFile(Path("src"), Path(other), leave).ok());
    EXPECT_EQ(Read("src"), "bytes");
  }
}

TEST_F(PlatformCopyTest, SourceErrorsTouchNothing) {
  Write("keep", "untouched");
  fs::create_directories(Path("folder"));
  struct Case {
    std::string source;
    std::string message;
    std::errc condition;
  };
  // A folder passes as an existing path and is refused with a "read" message, yet both cases
  // report the OpenSource stage.
  const Case cases[] = {
      {"missing", "open " + Path("missing") + ": no such file or directory",
       std::errc::no_such_file_or_directory},
      {"folder", "read " + Path("folder") + ": is a directory", std::errc::is_a_directory},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.source);
    // One destination exists and the other lies in a folder still to be made. Neither may change,
    // so the source has to be checked before the destination is truncated or any folder is
    // created.
    for (const std::string destination : {"keep", "new/dst"}) {
      const Status st = CopyFile(Path(c.source), Path(destination));
      ASSERT_FALSE(st.ok());
      EXPECT_EQ(st.error().Message(), c.message);
      EXPECT_TRUE(st.error().Is(c.condition));
      EXPECT_EQ(CopyStageOf(st.error()), CopyStage::OpenSource);
    }
    EXPECT_EQ(Read("keep"), "untouched");
    EXPECT_FALSE(Exists("new"));
  }
}

TEST_F(PlatformCopyTest, AFolderThatCannotBeMade) {
  Write("src", "bytes");
  fs::create_directories(Path("locked"));
  // The folder is locked only after everything the test needs is in place, and the test is skipped
  // where locking has no effect.
  const test::UnwritableFolder locked(Path("locked"));
  if (!locked.failure().empty()) GTEST_SKIP() << locked.failure();
  // "new" is missing inside the locked folder, so the copy already fails while making it, one
  // stage before the destination would be opened.
  const Status st = CopyFile(Path("src"), Path("locked/new/dst"));
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(CopyStageOf(st.error()), CopyStage::MakeFolder);
  // Only the start of the message is compared, because the reason after it depends on the system.
  EXPECT_EQ(st.error().Message().rfind("mkdir " + Path("locked/new") + ": ", 0), 0u)
      << st.error().Message();
}

// Writes `data` at `offset` of the file `path`, which gets `size` bytes:
// what is not written is a hole.
void WriteSparse(const std::string& path, uint64_t size,
                 const std::vector<std::pair<uint64_t, std::string>>& pieces) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0);
  for (const auto& [offset, data] : pieces) {
    // Writing beyond the current end leaves a gap that takes no blocks on file systems with sparse
    // files. The return value is compared with the full length, so a short write fails the test
    // too.
    ASSERT_EQ(pwrite(fd, data.data(), data.size(), static_cast<off_t>(offset)),
              static_cast<ssize_t>(data.size()));
  }
  // Extends the file to its full size, which turns everything after the last piece into a hole.
  // With no pieces at all the whole file is one.
  ASSERT_EQ(ftruncate(fd, static_cast<off_t>(size)), 0);
  close(fd);
}

// A fixed seed gives the same bytes on each run, so a failure can be repeated.
std::string RandomBytes(size_t n, unsigned seed) {
  std::mt19937 gen(seed);
  std::string out(n, '\0');
  for (char& c : out) c = static_cast<char>(gen() & 0xff);
  return out;
}

// Holes of a sparse source stay holes: a copy of a mostly empty file costs
// what its data costs, on every system (the holes are asked for, not read).
TEST_F(PlatformCopyTest, HolesOfASparseSourceStayHoles) {
  constexpr uint64_t kMiB = 1 << 20;
  const std::string head = RandomBytes(kMiB / 4, 1), middle = RandomBytes(kMiB / 4, 2);
  // Only 512 KiB of the 16 MiB are data: a quarter MiB at the start and another at 8 MiB. The copy
  // has to handle a hole between two pieces and one at the end.
  WriteSparse(Path("sparse"), 16 * kMiB, {{0, head}, {8 * kMiB, middle}});
  const std::string source = Read("sparse");
  // Also over an existing, longer destination.
  Write("existing", std::string(17 * kMiB, 'x'));
  for (const char* destination : {"copy", "existing"}) {
    SCOPED_TRACE(destination);
    ASSERT_TRUE(CopyFile(Path("sparse"), Path(destination)).ok());
    EXPECT_TRUE(Read(destination) == source) << "content differs";
    // The spare MiB allows for differences in how blocks are allocated. A copy that filled the
    // holes would take about 16 MiB and fail. For "existing" this also means that the 17 MiB it
    // held before must be given up.
    EXPECT_LE(test::AllocatedBytes(Path(destination)), test::AllocatedBytes(Path("sparse")) + kMiB);
  }
  // A source that ends in data, and one that is all hole.
  WriteSparse(Path("tail"), 4 * kMiB + 5, {{4 * kMiB, "tail!"}});
  // "tail" places its five bytes at 4 MiB, right up to the end of the file, while "empty" has no
  // data to find, so its size has to be set without any write.
  WriteSparse(Path("empty"), 4 * kMiB, {});
  for (const char* name : {"tail", "empty"}) {
    SCOPED_TRACE(name);
    const std::string copy = std::string(name) + ".copy";
    ASSERT_TRUE(CopyFile(Path(name), Path(copy)).ok());
    EXPECT_TRUE(Read(copy) == Read(name)) << "content differs";
    EXPECT_LE(test::AllocatedBytes(Path(copy)), kMiB);
  }
}

// On a file system that clones (XFS here) the copy shares the source's
// blocks: no data is written, whatever the size. Builds with the portable
// fallbacks copy the bytes there too.
TEST_F(PlatformCopyTest, ACopyOnAFileSystemThatClonesSharesTheBlocks) {
  test::LoopXfs xfs(dir_);
  REQUIRE_LOOP_XFS(xfs);
  const std::string mnt = xfs.mount_point();
  // 8 MiB of random bytes, all real data, so shared blocks can be compared with the full size.
  const std::string data = RandomBytes(8 << 20, 3);
  test::WriteFileOrDie(mnt + "/source.apk", data);
  test::WriteFileOrDie(mnt + "/existing.apk", "an older file");
  struct Case {
    std::string destination;
    ExistingFile existing;
  };
  // The three ways a destination comes about: created exclusively, truncated from an older file,
  // and made together with its folder. Each one has to reach the cloning step.
  const Case cases[] = {{"new.apk", ExistingFile::Fail},
                        {"existing.apk", ExistingFile::Truncate},
                        {"sub/made.apk", ExistingFile::Truncate}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.destination);
    CopyOptions options;
    options.existing = c.existing;
    const std::string destination = mnt + "/" + c.destination;
    const Status st = CopyFile(mnt + "/source.apk", destination, options);
    ASSERT_TRUE(st.ok()) << st.error().Message();
    EXPECT_TRUE(test::ReadFileOrEmpty(destination) == data) << "content differs";
#ifdef MIVRA_PORTABLE_FALLBACKS
    EXPECT_EQ(test::SharedBytes(destination), 0u);
#else
    // All 8388608 bytes must be shared; a copy that cloned one part and wrote the rest would give
    // a smaller number.
    EXPECT_EQ(test::SharedBytes(destination), data.size());
#endif
  }
  // The source is never changed by a write to its clone.
  test::WriteFileOrDie(mnt + "/new.apk", "changed");
  // The write to the clone gets blocks of its own, so the source still reads as before.
  EXPECT_TRUE(test::ReadFileOrEmpty(mnt + "/source.apk") == data);
}

// An error that did not come from CopyFile gives nullopt rather than some default stage, so
// callers can pass any error to CopyStageOf.
TEST(CopyStageTest, OnlyCopyErrorsHaveAStage) {
  EXPECT_EQ(CopyStageOf(Error("something else")), std::nullopt);
}

}  // namespace
}  // namespace mivra::core::platform
