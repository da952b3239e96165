/*
 * Checks how a variable that is set, empty or absent is told apart, and how the temporary folder,
 * the home folder and a child's locale are derived from such variables. Each case installs its
 * values through a ScopedEnv bound to the surrounding block or loop pass, so the call under test
 * has to run while that object is alive. The variables belong to the whole process, which is why
 * each object is kept to a narrow scope.
 */
#include "core/platform/env.hpp"

#include <gtest/gtest.h>
#include <locale.h>
#include <pwd.h>
#include <unistd.h>

#include "support/scoped_env.hpp"

namespace mivra::core::platform {
namespace {

TEST(EnvTest, SetEmptyAndUnsetAreThreeThings) {
  const test::ScopedEnv env(
      {{"MIVRA_T_SET", "välue"}, {"MIVRA_T_EMPTY", ""}, {"MIVRA_T_UNSET", std::nullopt}});
  EXPECT_EQ(GetEnv("MIVRA_T_SET"), std::optional<std::string>("välue"));
  EXPECT_EQ(GetEnv("MIVRA_T_EMPTY"), std::optional<std::string>(""));
  EXPECT_EQ(GetEnv("MIVRA_T_UNSET"), std::nullopt);
}

TEST(EnvTest, TempDirectoryFallsBackToTmp) {
  struct Case {
    std::optional<std::string> tmpdir;
    std::string want;
  };
  for (const Case& c :
       {Case{"/var/build-tmp", "/var/build-tmp"}, Case{"", "/tmp"}, Case{std::nullopt, "/tmp"}}) {
    const test::ScopedEnv env({{"TMPDIR", c.tmpdir}});
    EXPECT_EQ(TempDirectory(), c.want);
  }
}

TEST(EnvTest, HomeFromTheEnvironmentElseTheUserDatabase) {
  {
    const test::ScopedEnv env({{"HOME", std::string("/home/someone")}});
    EXPECT_EQ(*HomeDir(), "/home/someone");
  }
  // A missing user entry and a null home folder both become an empty string, which selects the
  // error branch below.
  const passwd* pw = getpwuid(getuid());
  const std::string from_database = pw && pw->pw_dir ? pw->pw_dir : "";
  // An empty HOME counts as unset: both values have to end at the user database.
  for (const std::optional<std::string>& home :
       {std::optional<std::string>(""), std::optional<std::string>()}) {
    const test::ScopedEnv env({{"HOME", home}});
    const auto dir = HomeDir();
    if (from_database.empty()) {
      ASSERT_FALSE(dir.ok());
      EXPECT_EQ(dir.error().Message(), "cannot determine the home folder: $HOME is not set");
    } else {
      EXPECT_EQ(*dir, from_database);
    }
  }
}

TEST(EnvTest, Utf8LocaleOnlyWhereTheInheritedOneIsAscii) {
  // Only probes that the locale can be built; the object is freed at once because nothing here
  // uses it.
  locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_t{});
  if (utf8 == locale_t{}) GTEST_FAIL() << "this system has no C.UTF-8 locale";
  freelocale(utf8);
  {
    const test::ScopedEnv env(
        {{"LANG", std::nullopt}, {"LC_ALL", std::nullopt}, {"LC_CTYPE", std::nullopt}});
    const auto changes = Utf8LocaleForChild();
    ASSERT_EQ(changes.size(), 1u);
    EXPECT_EQ(changes[0].name, "LC_ALL");
    EXPECT_EQ(changes[0].value, std::optional<std::string>("C.UTF-8"));
  }
  {
    // LC_CTYPE can stay as inherited, since LC_ALL overrides it.
    const test::ScopedEnv env({{"LANG", std::nullopt}, {"LC_ALL", "C.UTF-8"}});
    EXPECT_TRUE(Utf8LocaleForChild().empty());
  }
}

}  // namespace
}  // namespace mivra::core::platform
