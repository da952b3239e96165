#include "cmd/cli/command.hpp"

#include <gtest/gtest.h>

#include "cmd/root.hpp"

namespace mivra::cmd {
namespace {

// Runs the real tree with the handler of one command replaced by a probe.
struct Probe {
  RunContext ctx;
  std::unique_ptr<Command> root = NewRootCommand(ctx);
  std::vector<std::string> positional;
  Command* ran = nullptr;

  Command& Find(const std::vector<std::string>& path) {
    Command* c = root.get();
    for (const auto& name : path) c = c->FindChild(name);
    return *c;
  }
  int Run(const std::vector<std::string>& path, const std::vector<std::string>& args) {
    Command& target = Find(path);
    target.persistent_pre_run = EmptyHook();  // no profile needed here
    target.handler = [this](Command& self, const std::vector<std::string>& words) -> Status {
      ran = &self;
      positional = words;
      return Ok();
    };
    testing::internal::CaptureStderr();
    const int status = cli::Execute(*root, args);
    testing::internal::GetCapturedStderr();
    return status;
  }
};

TEST(Options, ListValuesSplitLikeOneCsvLineAndAccumulate) {
  Probe p;
  ASSERT_EQ(p.Run({"android", "build"},
                  {"android", "build", "--distros", "a,b", "--distros=c", "--gradle-options",
                   "\"--x=1,2\",--offline", "--distros", ""}),
            0);
  EXPECT_EQ(p.ran->GetList("distros"), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(p.ran->GetList("gradle-options"), (std::vector<std::string>{"--x=1,2", "--offline"}));
}

TEST(Options, ValuesSwitchesAndInterspersedWords) {
  Probe p;
  ASSERT_EQ(p.Run({"android", "build"}, {"-p", "dev", "android", "build", "extra", "-d",
                                         "--application-dir=launcher", "word", "--data-dir", "D"}),
            0);
  EXPECT_EQ(p.ctx.Profile, "dev");
  EXPECT_TRUE(p.ran->GetSwitch("debug"));
  EXPECT_EQ(p.ran->GetText("application-dir"), "launcher");
  EXPECT_EQ(p.ran->GetText("data-dir"), "D");
  EXPECT_EQ(p.positional, (std::vector<std::string>{"extra", "word"}));

  Probe q;
  ASSERT_EQ(q.Run({"android", "build"}, {"android", "build", "--debug=false", "--profile=x", "--", "-d"}), 0);
  EXPECT_FALSE(q.ran->GetSwitch("debug"));
  EXPECT_EQ(q.ctx.Profile, "x");
  EXPECT_EQ(q.positional, (std::vector<std::string>{"-d"}));
}

TEST(Options, ExplicitlyEmptyValueCountsAsGiven) {
  Probe p;
  ASSERT_EQ(p.Run({"configure"}, {"configure", "--game-id", "", "--build-key="}), 0);
  EXPECT_TRUE(p.ran->Changed("game-id"));
  EXPECT_EQ(p.ran->GetText("game-id"), "");
  EXPECT_EQ(p.ran->GetText("endpoint"), "https://build.mivra.example");
}

TEST(SplitListValue, QuotesAndErrors) {
  using V = std::vector<std::string>;
  EXPECT_EQ(*cli::SplitListValue(""), V{});
  EXPECT_EQ(*cli::SplitListValue("a"), V{"a"});
  EXPECT_EQ(*cli::SplitListValue("a,,b"), (V{"a", "", "b"}));
  EXPECT_EQ(*cli::SplitListValue("\"a,b\",\"say \"\"hi\"\"\""), (V{"a,b", "say \"hi\""}));
  EXPECT_FALSE(cli::SplitListValue("a\"b").ok());
  EXPECT_FALSE(cli::SplitListValue("\"open").ok());
}

TEST(Hooks, OnlyTheNearestHookRuns) {
  cli::Command root("tool");
  std::vector<std::string> ran;
  root.persistent_pre_run = [&](cli::Command&) -> Status {
    ran.push_back("root");
    return Ok();
  };
  auto group = std::make_unique<cli::Command>("group");
  group->persistent_pre_run = [&](cli::Command&) -> Status {
    ran.push_back("group");
    return Error("no profile");
  };
  auto leaf = std::make_unique<cli::Command>("leaf");
  leaf->AddText("need", 0, "needed");
  leaf->MarkRequired("need");
  bool handled = false;
  leaf->handler = [&](cli::Command&, const std::vector<std::string>&) -> Status {
    handled = true;
    return Ok();
  };
  group->AddCommand(std::move(leaf));
  root.AddCommand(std::move(group));

  testing::internal::CaptureStderr();
  EXPECT_EQ(cli::Execute(root, {"group", "leaf"}), 1);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(ran, std::vector<std::string>{"group"});
  EXPECT_EQ(err, "Error: no profile\n");  // the hook fails before the required check
  EXPECT_FALSE(handled);
}

TEST(Completion, OffersCommandsOptionsAndFiles) {
  RunContext ctx;
  auto root = NewRootCommand(ctx);
  EXPECT_EQ(cli::Complete(*root, {"an"}),
            "android\tThis command groups subcommands for android build.\n:nofiles\n");
  EXPECT_EQ(cli::Complete(*root, {"android", "g"}),
            "gen-variant\tGenerate a new APK including variant information.\n"
            "get-variant\tGet variant information from apk.\n:nofiles\n");
  EXPECT_EQ(cli::Complete(*root, {"android", "build", "--di"}),
            "--distros\tSpecify the distros for which the APK should be built. Provide multiple "
            "distros separated by commas.\n:nofiles\n");
  EXPECT_EQ(cli::Complete(*root, {"android", "build", "--data-dir", ""}), ":files\n");
  EXPECT_EQ(cli::Complete(*root, {"-p", "dev", "ios", "s"}),
            "setup\tSetup iOS Project for distro.\n:nofiles\n");
  // Hidden commands are never offered.
  EXPECT_EQ(cli::Complete(*root, {"__"}), ":nofiles\n");
}

}  // namespace
}  // namespace mivra::cmd
