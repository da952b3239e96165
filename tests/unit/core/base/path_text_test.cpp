/*
 * Tables of paths pin how path text is split, joined, cleaned and checked. The style is passed in
 * for splitting and joining, so both the slash and the Windows rules are tested on whichever
 * system runs the tests. The later checks guard single names that must not reach into another
 * folder, and pin the messages that quote a refused name.
 */
#include "core/base/path_text.hpp"

#include <gtest/gtest.h>

#include <string>

namespace mivra::core::base {
namespace {

constexpr PathStyle kSlash = PathStyle::kSlash;
constexpr PathStyle kWindows = PathStyle::kWindows;

struct PartsCase {
  PathStyle style;
  std::string path, folder, name, base_name;
};

TEST(PathText, FolderNameAndBaseNameOfEachStyle) {
  // FolderOf drops just one separator before the name, so "a//" gives "a/", but keeps it where it
  // is the root, as in "/a" or "C:\x". NameOf is empty after a final separator, whereas BaseName
  // skips final separators first: "a/b/" has the name "" and the base name "b". BaseName is never
  // empty here; the empty path gives ".".
  const PartsCase cases[] = {
      {kSlash, "", "", "", "."},
      {kSlash, "a", "", "a", "a"},
      {kSlash, "a/b", "a", "b", "b"},
      {kSlash, "/a/b.apk", "/a", "b.apk", "b.apk"},
      {kSlash, "/a", "/", "a", "a"},
      {kSlash, "/", "/", "", "/"},
      {kSlash, "//a", "/", "a", "a"},
      {kSlash, "a/b/", "a/b", "", "b"},
      {kSlash, "a//", "a/", "", "a"},
      {kSlash, "///", "//", "", "/"},
      // Only "/" separates; a drive is a name like any other.
      {kSlash, "a\\b", "", "a\\b", "a\\b"},
      {kSlash, "C:x", "", "C:x", "C:x"},
      {kSlash, "C:/x", "C:", "x", "x"},

      {kWindows, "a\\b", "a", "b", "b"},
      {kWindows, "a/b\\c", "a/b", "c", "c"},
      {kWindows, "C:\\", "C:\\", "", "C:"},
      {kWindows, "C:/", "C:/", "", "C:"},
      {kWindows, "C:\\x", "C:\\", "x", "x"},
      {kWindows, "C:\\dir\\x.apk", "C:\\dir", "x.apk", "x.apk"},
      {kWindows, "C:", "C:", "", "C:"},
      // A drive's current folder: the drive is no part of the name.
      {kWindows, "C:x.apk", "C:", "x.apk", "x.apk"},
      {kWindows, "\\", "\\", "", "\\"},
      {kWindows, "\\x", "\\", "x", "x"},
      {kWindows, "dir\\", "dir", "", "dir"},
      {kWindows, "\\\\server\\share\\f", "\\\\server\\share", "f", "f"},
  };
  for (const PartsCase& c : cases) {
    const std::string style = c.style == kSlash ? "slash " : "windows ";
    EXPECT_EQ(FolderOf(c.path, c.style), c.folder) << style << c.path;
    EXPECT_EQ(NameOf(c.path, c.style), c.name) << style << c.path;
    EXPECT_EQ(BaseName(c.path, c.style), c.base_name) << style << c.path;
  }
}

TEST(PathText, JoinPathAddsOneSlashWhereNeeded) {
  const struct {
    PathStyle style;
    std::string a, b, want;
  } cases[] = {
      {kSlash, "", "b", "b"},           {kSlash, "a", "", "a"},
      {kSlash, "a", "b", "a/b"},        {kSlash, "a/", "b", "a/b"},
      {kSlash, "/", "b", "/b"},         {kSlash, "a\\", "b", "a\\/b"},
      {kSlash, "C:", "b", "C:/b"},      {kWindows, "a\\", "b", "a\\b"},
      {kWindows, "a", "b", "a/b"},      {kWindows, "C:", "b", "C:b"},
      {kWindows, "C:\\", "b", "C:\\b"}, {kWindows, "C:dir", "b", "C:dir/b"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(JoinPath(c.a, c.b, c.style), c.want) << c.a << " + " << c.b;
  }
}

TEST(PathText, CleanPathAndJoinClean) {
  const struct {
    // Cleaning works from left to right: in "../a/.." the last part cancels "a" and the leading
    // ".." stays. At the root there is nothing above, so "/../a" drops the ".." and gives "/a".
    std::string in, want;
  } cases[] = {
      {"", "."},          {".", "."},
      {"./app/", "app"},  {"a//b/./c", "a/b/c"},
      {"a/../b", "b"},    {"../a/..", ".."},
      {"/../a", "/a"},    {"/", "/"},
      {"a/b/../..", "."}, {"../../x", "../../x"},
  };
  for (const auto& c : cases) EXPECT_EQ(CleanPath(c.in), c.want) << c.in;

  EXPECT_EQ(JoinClean({"./app/", "src"}), "app/src");
  EXPECT_EQ(JoinClean({"", "src", "", "main"}), "src/main");
  // With only empty parts the result stays empty, unlike CleanPath, which turns an empty path into
  // ".".
  EXPECT_EQ(JoinClean({"", ""}), "");
  // The parts are cleaned as one path: the first ".." cancels "app" and the second remains.
  EXPECT_EQ(JoinClean({"app", "..", ".."}), "..");
}

TEST(PathText, NativeStyleIsTheSystemsOwn) {
#ifdef _WIN32
  EXPECT_EQ(kNativePathStyle, kWindows);
#else
  EXPECT_EQ(kNativePathStyle, kSlash);
#endif
  EXPECT_TRUE(IsPathSeparator('/', kSlash));
  EXPECT_FALSE(IsPathSeparator('\\', kSlash));
  EXPECT_TRUE(IsPathSeparator('\\', kWindows));
  // The colon ends a drive but is no separator, even though FolderOf splits "C:x.apk" after it.
  EXPECT_FALSE(IsPathSeparator(':', kWindows));
}

TEST(IsPlainPathComponent, RefusesEverythingThatIsNotOneName) {
  // No style is passed, and the backslash is refused along with the slash. Of the names made only
  // of dots, "." and ".." are refused while "..." is an ordinary name.
  for (const char* bad : {"", ".", "..", "a/b", "a\\b", "/", "../x"}) {
    EXPECT_FALSE(IsPlainPathComponent(bad)) << bad;
  }
  for (const char* good : {"alpha", "a.b", "...", "com.example.game", ".hidden"}) {
    EXPECT_TRUE(IsPlainPathComponent(good)) << good;
  }
}

TEST(PathText, ChecksNameTheRefusedName) {
  EXPECT_TRUE(CheckPathComponent("distro name", "qq").ok());
  const Status dots = CheckPathComponent("distro name", "..");
  ASSERT_FALSE(dots.ok());
  EXPECT_EQ(dots.error().Message(), "invalid distro name \"..\": not a single path component");
  // The explicit length 3 keeps the NUL in the string; without it the text would end after "a".
  // The message shows the byte as \x00.
  const Status nul = CheckPathComponent("distro name", std::string("a\0b", 3));
  ASSERT_FALSE(nul.ok());
  EXPECT_EQ(nul.error().Message(), "invalid distro name \"a\\x00b\": not a single path component");

  EXPECT_TRUE(CheckNoPathSeparator("bundle id", "com.example").ok());
  // A NUL byte is refused with the same message as a real separator.
  for (const std::string& bad : {std::string("a/b"), std::string("a\\b"), std::string("a\0b", 3)}) {
    const Status refused = CheckNoPathSeparator("bundle id", bad);
    ASSERT_FALSE(refused.ok()) << bad;
    EXPECT_NE(refused.error().Message().find(": contains a path separator"), std::string::npos);
  }
}

}  // namespace
}  // namespace mivra::core::base
