/*
 * Checks that New starts from a copy of the default options, applies the given ones from left to
 * right and stops at the first that refuses its value. The defaults are read again after a command
 * was built, because a change leaking into them would reach the next command.
 */
#include "core/sentry_cli/options.hpp"

#include <gtest/gtest.h>

#include "core/config/settings.hpp"
#include "core/sentry_cli/sentry_cli.hpp"

namespace mivra::core::sentry_cli {
namespace {

TEST(SentryCliOptions, NewStartsFromTheDefaultsAndAppliesOptions) {
  auto cli = New({WithProject("game-android"), WithAuthToken("secret-token")});
  ASSERT_TRUE(cli.ok()) << cli.error().Message();
  const SentryCliOptions& o = cli->options();
  EXPECT_EQ(o.Endpoint, defaultSentryCliOptions().Endpoint);
  EXPECT_FALSE(o.Endpoint.empty());
  EXPECT_EQ(o.Org, "sentry");
  EXPECT_EQ(o.Project, "game-android");
  EXPECT_EQ(o.AuthToken, "secret-token");
  // The defaults themselves stay untouched for the next command.
  EXPECT_EQ(defaultSentryCliOptions().Project, "");
  EXPECT_EQ(defaultSentryCliOptions().AuthToken, "");
}

TEST(SentryCliOptions, DefaultServerIsTheBuildSetting) {
  // The default server can differ from the build setting when this variable is set, so the
  // comparison would mean nothing then.
  if (std::getenv("MIVRA_TEST_SENTRY_SERVER") != nullptr) GTEST_SKIP() << "overridden here";
  EXPECT_EQ(defaultSentryCliOptions().Endpoint, config::settings::SentryServer);
}

TEST(SentryCliOptions, EmptyValuesAreRefusedInOptionOrder) {
  struct Case {
    std::string project, token, message;
  };
  // In the last case both values are empty, and the project's message wins because its option
  // comes first in the list.
  const Case cases[] = {
      {"", "t", "the project not be empty."},
      {"p", "", "the auth token not be empty."},
      {"", "", "the project not be empty."},
  };
  for (const auto& c : cases) {
    auto cli = New({WithProject(c.project), WithAuthToken(c.token)});
    ASSERT_FALSE(cli.ok()) << c.project << "/" << c.token;
    EXPECT_EQ(cli.error().Message(), c.message);
  }
}

TEST(SentryCliOptions, LaterOptionWins) {
  // Both values are valid, so both options run and the second overwrites what the first stored.
  auto cli = New({WithProject("first"), WithProject("second")});
  ASSERT_TRUE(cli.ok());
  EXPECT_EQ(cli->options().Project, "second");
}

}  // namespace
}  // namespace mivra::core::sentry_cli
