/*
 * Checks that a file is replaced as a whole or not at all. The content goes to a temporary file in
 * the target's folder and takes the target's name on Commit; dropping the AtomicFile without
 * Commit removes the temporary. Most tests go through ReplaceFile, which does all of this in one
 * call, and vary the mode policy, the link policy or the state of the target. After both success
 * and failure the folder is searched for leftovers, because a stray temporary would end up in the
 * user's project.
 */
#include "core/platform/atomic_file.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "support/test_support.hpp"
#include "support/unwritable_folder.hpp"

namespace mivra::core::platform {
namespace {
namespace fs = std::filesystem;

// Each test works in its own temporary folder, dir_, and Path() gives the full path of a name
// inside it.
class AtomicFileTest : public test::TempDirTest {
 protected:
  // Entries of a folder other than `expected`: temporaries left behind.
  std::vector<std::string> Extra(const std::string& folder,
                                 const std::vector<std::string>& expected) const {
    std::vector<std::string> extra;
    for (const auto& e : fs::directory_iterator(folder)) {
      const std::string name = e.path().filename().string();
      // Names are compared whole, so a leftover shows up whatever it is called, and the check does
      // not depend on the pattern of temporary names.
      if (std::find(expected.begin(), expected.end(), name) == expected.end()) {
        extra.push_back(name);
      }
    }
    return extra;
  }
  // The creation mask can only be read by setting it, so it is set to 0 and put back at once. It
  // belongs to the whole process: a file made by another thread in between would be created
  // without a mask.
  static FileMode Umask() {
    const mode_t mask = umask(0);
    umask(mask);
    return mask;
  }
};

TEST_F(AtomicFileTest, CommitReplacesInOneStep) {
  // The old content is far longer than the new, so writing over it in place would leave a tail of
  // "o" behind.
  Write("settings.gradle", std::string(1000, 'o'));
  auto file = AtomicFile::Create(Path("settings.gradle"));
  ASSERT_TRUE(file.ok()) << file.error().Message();
  ASSERT_TRUE(file->Write("new ").ok());
  ASSERT_TRUE(file->Write("content").ok());
  // Readers see the old content until the commit.
  EXPECT_EQ(Read("settings.gradle"), std::string(1000, 'o'));
  ASSERT_TRUE(file->Commit().ok());
  EXPECT_EQ(Read("settings.gradle"), "new content");
  EXPECT_EQ(Extra(dir_, {"settings.gradle"}), std::vector<std::string>{});
}

// Covers both kinds of target, one that exists and one that does not. The inner scope ends without
// Commit, so the destructors have to clean up before the checks run.
TEST_F(AtomicFileTest, WithoutCommitNothingChangesAndNothingStays) {
  Write("kept.xml", "old");
  {
    auto existing = AtomicFile::Create(Path("kept.xml"));
    ASSERT_TRUE(existing.ok());
    ASSERT_TRUE(existing->Write(std::string(3 << 20, 'x')).ok());
    auto fresh = AtomicFile::Create(Path("fresh.xml"));
    ASSERT_TRUE(fresh.ok());
    ASSERT_TRUE(fresh->Write("never").ok());
  }
  EXPECT_EQ(Read("kept.xml"), "old");
  EXPECT_FALSE(Exists("fresh.xml"));
  EXPECT_EQ(Extra(dir_, {"kept.xml"}), std::vector<std::string>{});
}

TEST_F(AtomicFileTest, ModePolicies) {
  // existing_mode is the mode the file has before the call, `mode` is what the caller asks for,
  // and `want` is what must be there afterwards.
  struct Case {
    const char* name;
    int existing_mode;  // -1: no file yet
    FileMode mode;
    ModePolicy policy;
    FileMode want;
  };
  // The expected mode of a new file depends on the mask of whoever runs the tests. With a mask of
  // 027, 0644 & ~027 gives 0640.
  const FileMode mask = Umask();
  const Case cases[] = {
      {"new file: the mode, less the creation mask", -1, 0644, ModePolicy::KeepExisting,
       0644 & ~mask},
      {"new credentials: exactly owner-only", -1, 0600, ModePolicy::Force, 0600},
      {"existing file keeps its own mode", 0640, 0644, ModePolicy::KeepExisting, 0640},
      {"existing executable stays executable", 0755, 0644, ModePolicy::KeepExisting, 0755},
      {"existing world-readable credentials become owner-only", 0644, 0600, ModePolicy::Force,
       0600},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = Path("f");
    std::error_code ec;
    // The error code overload is used because there may be no file to remove, as in the first
    // case.
    fs::remove(path, ec);
    if (c.existing_mode >= 0) {
      Write("f", "old");
      // The mode is set after the file is written, since the mask would otherwise take bits away
      // from it.
      fs::permissions(path, fs::perms(c.existing_mode));
    }
    ASSERT_TRUE(ReplaceFile(path, "new", c.mode, c.policy).ok());
    EXPECT_EQ(Read("f"), "new");
    EXPECT_EQ(test::FileMode(path), static_cast<int>(c.want));
  }
}

TEST_F(AtomicFileTest, ASymbolicLinkIsFollowedOrReplaced) {
  fs::create_directories(Path("real"));
  Write("real/manifest.xml", "old");
  // 0640 differs from the default for new files, so it can only survive if the mode is taken from
  // the file at the end of the chain.
  fs::permissions(Path("real/manifest.xml"), fs::perms(0640));
  fs::create_directories(Path("links"));
  // A relative target is resolved from the folder that holds the link, not from the working
  // directory.
  fs::create_symlink("../real/manifest.xml", Path("links/relative.xml"));
  fs::create_symlink(Path("links/relative.xml"), Path("links/chain.xml"));

  // FollowLink, through a chain of two links (one relative): the file at the
  // end is replaced, keeping its mode, and the links stay links.
  ASSERT_TRUE(ReplaceFile(Path("links/chain.xml"), "through the links").ok());
  EXPECT_EQ(Read("real/manifest.xml"), "through the links");
  EXPECT_EQ(test::FileMode(Path("real/manifest.xml")), 0640);
  EXPECT_TRUE(fs::is_symlink(Path("links/chain.xml")));
  EXPECT_TRUE(fs::is_symlink(Path("links/relative.xml")));
  // The temporary has to be cleaned up here as well, though the file being replaced lives in
  // another folder.
  EXPECT_EQ(Extra(Path("links"), {"relative.xml", "chain.xml"}), std::vector<std::string>{});

  // ReplaceName: the link itself becomes a file; what it pointed at stays.
  ASSERT_TRUE(ReplaceFile(Path("links/relative.xml"), "the name only", 0644,
                          ModePolicy::KeepExisting, LinkPolicy::ReplaceName)
                  .ok());
  EXPECT_FALSE(fs::is_symlink(Path("links/relative.xml")));
  EXPECT_EQ(Read("links/relative.xml"), "the name only");
  // Still the text from the previous step: replacing the name did not write through the link.
  EXPECT_EQ(Read("real/manifest.xml"), "through the links");

  // A dangling link is followed to the file it names, which is made.
  fs::create_symlink("made-by-link.txt", Path("real/dangling"));
  ASSERT_TRUE(ReplaceFile(Path("real/dangling"), "made").ok());
  EXPECT_EQ(Read("real/made-by-link.txt"), "made");
  EXPECT_TRUE(fs::is_symlink(Path("real/dangling")));

  // A loop of links is an error, and nothing is written.
  fs::create_symlink("loop-b", Path("real/loop-a"));
  fs::create_symlink("loop-a", Path("real/loop-b"));
  // The loop has no file at its end, so following it must stop with an error instead of going
  // round for ever.
  const Status loop = ReplaceFile(Path("real/loop-a"), "x");
  ASSERT_FALSE(loop.ok());
  EXPECT_TRUE(loop.error().Is(std::errc::too_many_symbolic_link_levels)) << loop.error().Message();
}

TEST_F(AtomicFileTest, AFolderIsNotReplaced) {
  fs::create_directories(Path("app.gradle"));
  const Status st = ReplaceFile(Path("app.gradle"), "x");
  ASSERT_FALSE(st.ok());
  EXPECT_TRUE(st.error().Is(std::errc::is_a_directory));
  EXPECT_TRUE(fs::is_directory(Path("app.gradle")));
}

TEST_F(AtomicFileTest, AFolderThatCannotBeWrittenGivesOneErrorAndKeepsTheOldFile) {
  fs::create_directories(Path("locked"));
  Write("locked/build.gradle", "old");
  // The old file is written before the folder is locked, as nothing can be created in it
  // afterwards.
  const test::UnwritableFolder locked(Path("locked"));
  // Some environments do not let a folder be made unwritable; the test is skipped there, because
  // the call would not fail.
  if (!locked.failure().empty()) GTEST_SKIP() << locked.failure();

  const Status st = ReplaceFile(Path("locked/build.gradle"), "new");
  ASSERT_FALSE(st.ok());
  const Error& e = st.error();
  // Systems differ in which of these two codes they give, so either is accepted, and the expected
  // message is built from the actual code.
  EXPECT_TRUE(e.Is(std::errc::permission_denied) || e.Is(std::errc::operation_not_permitted))
      << e.Message();
  EXPECT_EQ(e.Message(),
            "create temporary file in " + Path("locked") + ": " + ReasonText(e.Code()));
  EXPECT_EQ(Read("locked/build.gradle"), "old");
  EXPECT_EQ(Extra(Path("locked"), {"build.gradle"}), std::vector<std::string>{});
}

TEST_F(AtomicFileTest, TheFolderMustExist) {
  // Unlike CopyFile with its default options, ReplaceFile makes no missing folders: a wrong
  // project path should give an error, not a new folder.
  const Status st = ReplaceFile(Path("missing/MivraSDK.json"), "{}");
  ASSERT_FALSE(st.ok());
  EXPECT_TRUE(st.error().IsNotFound()) << st.error().Message();
  EXPECT_FALSE(Exists("missing"));
}

TEST(TemporaryNames, OnePatternThatIsNewEachTime) {
  const std::string a = TemporaryNameBeside("AndroidManifest.xml");
  const std::string b = TemporaryNameBeside("AndroidManifest.xml");
  // rfind with position 0 tests for a prefix. The leading dot hides the file in listings, and the
  // original name in it tells which file it belonged to.
  EXPECT_EQ(a.rfind(".AndroidManifest.xml.mivra-tmp-", 0), 0u) << a;
  EXPECT_NE(a, b);
}

}  // namespace
}  // namespace mivra::core::platform
