#include "core/platform/copy_file.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>

#include "support/test_support.hpp"
#include "support/unwritable_folder.hpp"

namespace mivra::core::platform {
namespace {
namespace fs = std::filesystem;

class PlatformCopyTest : public test::TempDirTest {
 protected:
  static FileMode Umask() {
    const mode_t mask = umask(0);
    umask(mask);
    return mask;
  }
};

// Three MiB that do not repeat within a MiB, so a misplaced block shows.
std::string Content() {
  std::string data(3 << 20, '\0');
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>((i * 7919 + i / 4096) % 251);
  return data;
}

TEST_F(PlatformCopyTest, Options) {
  const std::string source = Content();
  const FileMode mask = Umask();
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
    const std::string base = "case" + std::to_string(i);
    Write(base + "/out/.keep", "");
    Write(base + "/src", source);
    c.setup(Path(base));
    const std::string destination = base + "/" + c.destination;
    CopyOptions options;
    c.options(options);
    const Status st = CopyFile(Path(base + "/src"), Path(destination), options);
    if (c.failure) {
      ASSERT_FALSE(st.ok());
      EXPECT_EQ(CopyStageOf(st.error()), c.failure) << st.error().Message();
      EXPECT_TRUE(st.error().Is(c.condition)) << st.error().Message();
    } else {
      ASSERT_TRUE(st.ok()) << st.error().Message();
    }
    if (c.want_content == "-") {
      EXPECT_FALSE(Exists(destination));
    } else {
      EXPECT_TRUE(Read(destination) == c.want_content) << "content differs";
    }
    if (c.want_mode >= 0) {
      EXPECT_EQ(test::FileMode(Path(destination)), c.want_mode);
    }
    EXPECT_TRUE(Read(base + "/src") == source) << "the source changed";
  }
}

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
  const Case cases[] = {
      {"missing", "open " + Path("missing") + ": no such file or directory",
       std::errc::no_such_file_or_directory},
      {"folder", "read " + Path("folder") + ": is a directory", std::errc::is_a_directory},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.source);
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
  const test::UnwritableFolder locked(Path("locked"));
  if (!locked.failure().empty()) GTEST_SKIP() << locked.failure();
  const Status st = CopyFile(Path("src"), Path("locked/new/dst"));
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(CopyStageOf(st.error()), CopyStage::MakeFolder);
  EXPECT_EQ(st.error().Message().rfind("mkdir " + Path("locked/new") + ": ", 0), 0u)
      << st.error().Message();
}

TEST(CopyStageTest, OnlyCopyErrorsHaveAStage) {
  EXPECT_EQ(CopyStageOf(Error("something else")), std::nullopt);
}

}  // namespace
}  // namespace mivra::core::platform
