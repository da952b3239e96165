/*
 * Checks how typed arguments become a command run: option and word parsing, hook order, required
 * marks, error printing and completion. Many tests use Probe, which takes the real command tree,
 * swaps one command's hook and handler for recorders and runs cli::Execute, so a refused run shows
 * as a handler and hook that were not reached. Others build a small "tool" tree by hand to get a
 * failing hook, a mistyped mark or a chosen error message. Output goes to captured streams and is
 * mostly compared as exact text, so changes in wording show up here.
 */
#include "cmd/cli/command.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <map>

#include "cmd/root.hpp"
#include "support/in_process.hpp"

namespace mivra::cmd {
namespace {

// Runs the real tree with the handler of one command replaced by a probe.
struct Probe {
  // The context has to be declared before the tree: members are initialised in this order, the
  // tree is built from the context, and parsing writes to it later (ctx.Profile). Destruction runs
  // in reverse, so the tree goes first.
  RunContext ctx;
  std::unique_ptr<Command> root = NewRootCommand(ctx);
  std::vector<std::string> positional;
  // Stays null unless the probed handler is called, which is how tests tell a refused run from one
  // that worked.
  Command* ran = nullptr;
  bool hooked = false;
  std::string err;

  // Walks down from the root one name at a time; an empty path gives the root itself. The path has
  // to name existing commands, since each step is dereferenced as it stands.
  Command& Find(const std::vector<std::string>& path) {
    Command* c = root.get();
    for (const auto& name : path) c = c->FindChild(name);
    return *c;
  }
  // The path picks the command to probe, while args is the line as typed, and the two need not
  // agree: with args that name another command the probe simply stays untouched. The recorders
  // capture this, so the Probe must stay in place while its tree is in use.
  int Run(const std::vector<std::string>& path, const std::vector<std::string>& args) {
    Command& target = Find(path);
    // Only the hook nearest to the command runs, so setting one on the target itself also shuts
    // out a hook it would inherit from a parent.
    target.persistent_pre_run = [this](Command&) -> Status {  // no profile needed here
      hooked = true;
      return Ok();
    };
    target.handler = [this](Command& self, const std::vector<std::string>& words) -> Status {
      ran = &self;
      positional = words;
      return Ok();
    };
    test::CapturedStreams streams;
    const int status = cli::Execute(*root, args, streams.Streams());
    // The streams end with this call, so their text is copied out for the test to read.
    err = streams.err.Text();
    return status;
  }
};

// The work hook (main starts the signal watcher there) runs once for a command
// that works, and never for a run that only prints or is refused as typed.
TEST(BeforeWork, RunsOnceForWorkAndNeverForPrintingOrRefusals) {
  // The rows expecting 0 print something or are refused while parsing. The rows expecting 1 get as
  // far as starting work, whether or not they succeed.
  const struct {
    std::vector<std::string> args;
    int calls;
  } cases[] = {
      {{"version"}, 0},
      {{"version", "--verbose"}, 0},
      {{"--help"}, 0},
      {{"android", "--help"}, 0},
      {{"android", "build", "--help"}, 0},
      {{"completion", "bash"}, 0},
      {{"__complete", "andr"}, 0},
      {{"android", "bogus"}, 0},
      {{"android", "build", "--no-such-option"}, 0},
      {{"android", "list-distros"}, 1},  // the profile hook then fails: no home folder
      {{"android", "get-variant"}, 1},   // the required --apk is checked after the hook
      {{"ios", "init", "--data-dir", "missing"}, 1},
  };
  for (const auto& c : cases) {
    // Names the row in a failure message, as all rows share the same expectation.
    SCOPED_TRACE(::testing::PrintToString(c.args));
    test::CapturedStreams streams;
    RunContext ctx;
    ctx.Streams = streams.Streams();
    int calls = 0;
    ctx.BeforeWork = [&] { ++calls; };
    // The status is left unchecked on purpose: a command that fails after the hook still counts as
    // one call.
    Execute(ctx, c.args);
    EXPECT_EQ(calls, c.calls);
  }
}

TEST(Options, ListValuesSplitLikeOneCsvLineAndAccumulate) {
  Probe p;
  // The value a,b adds two entries, the later --distros=c a third, and the empty value at the end
  // adds none, nor does it clear the list. The quotes keep --x=1,2 in one piece.
  ASSERT_EQ(
      p.Run({"android", "build"}, {"android", "build", "--distros", "a,b", "--distros=c",
                                   "--gradle-options", "\"--x=1,2\",--offline", "--distros", ""}),
      0);
  EXPECT_EQ(p.ran->GetList("distros"), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(p.ran->GetList("gradle-options"), (std::vector<std::string>{"--x=1,2", "--offline"}));
}

TEST(Options, ValuesSwitchesAndInterspersedWords) {
  // A command that takes words gets them in order from between its options.
  Probe p;
  // The command takes no words by default, so this has to be set before the run, or "extra" would
  // be refused.
  p.Find({"android", "build"}).takes_words = true;
  // The profile option stands before the command name and still reaches the context. The words
  // "extra" and "word" are picked out from between the options, while "D" is the value of
  // --data-dir and not a word.
  ASSERT_EQ(p.Run({"android", "build"}, {"-p", "dev", "android", "build", "extra", "-d",
                                         "--application-dir=launcher", "word", "--data-dir", "D"}),
            0);
  EXPECT_EQ(p.ctx.Profile, "dev");
  EXPECT_TRUE(p.ran->GetSwitch("debug"));
  EXPECT_EQ(p.ran->GetText("application-dir"), "launcher");
  EXPECT_EQ(p.ran->GetText("data-dir"), "D");
  EXPECT_EQ(p.positional, (std::vector<std::string>{"extra", "word"}));

  Probe q;
  q.Find({"android", "build"}).takes_words = true;
  // A lone -- ends the options, so the -d after it is collected as a word and does not switch
  // debug on; the switch keeps its explicit false.
  ASSERT_EQ(
      q.Run({"android", "build"}, {"android", "build", "--debug=false", "--profile=x", "--", "-d"}),
      0);
  EXPECT_FALSE(q.ran->GetSwitch("debug"));
  EXPECT_EQ(q.ctx.Profile, "x");
  EXPECT_EQ(q.positional, (std::vector<std::string>{"-d"}));

  // Without the words, android build (which takes none) runs with the same options.
  Probe r;
  ASSERT_EQ(r.Run({"android", "build"}, {"-p", "dev", "android", "build", "-d",
                                         "--application-dir=launcher", "--data-dir", "D"}),
            0);
  EXPECT_EQ(r.ran->GetText("data-dir"), "D");
  EXPECT_TRUE(r.positional.empty());
}

TEST(Words, LeavesRefuseWordsTheyDoNotTakeBeforeTheirHookRuns) {
  // The error names the first stray word. In the second row --distros takes only "a" as its value,
  // so "b" is reported and "c" is not mentioned. After -- even -d counts as a word and is refused
  // as one.
  const struct {
    std::vector<std::string> path, args;
    std::string first_line;
  } cases[] = {
      {{"android", "build"},
       {"android", "build", "qq"},
       "Error: unexpected argument \"qq\" for \"mivra android build\""},
      {{"android", "build"},
       {"android", "build", "--distros", "a", "b", "c"},
       "Error: unexpected argument \"b\" for \"mivra android build\""},
      {{"android", "build"},
       {"android", "build", "--", "-d"},
       "Error: unexpected argument \"-d\" for \"mivra android build\""},
      {{"android", "gen-variant"},
       {"android", "gen-variant", "--apk", "a.apk", "b.apk"},
       "Error: unexpected argument \"b.apk\" for \"mivra android gen-variant\""},
      {{"configure"},
       {"configure", "1001"},
       "Error: unexpected argument \"1001\" for \"mivra configure\""},
      {{"completion", "bash"},
       {"completion", "bash", "zsh"},
       "Error: unexpected argument \"zsh\" for \"mivra completion bash\""},
  };
  for (const auto& c : cases) {
    Probe p;
    // A fresh Probe for each row keeps option values and recorded state from leaking into the
    // next.
    EXPECT_EQ(p.Run(c.path, c.args), 1);
    // Neither handler nor hook may be reached: the refusal has to come before a hook could load a
    // profile or ask for one.
    EXPECT_EQ(p.ran, nullptr);
    EXPECT_FALSE(p.hooked);
    EXPECT_EQ(p.err.substr(0, p.err.find('\n')), c.first_line);
    // The usage text follows, with the command's options as the hint.
    EXPECT_NE(p.err.find("\nUsage:\n  mivra "), std::string::npos) << p.err;
  }
  // Help still wins over stray words, and version takes and ignores words.
  Probe help;
  // A run that prints help ends with status 0 without calling the handler, even though "qq" alone
  // would be an error.
  EXPECT_EQ(help.Run({"android", "build"}, {"android", "build", "qq", "--help"}), 0);
  EXPECT_EQ(help.ran, nullptr);
  Probe version;
  EXPECT_EQ(version.Run({"version"}, {"version", "extra", "words"}), 0);
  EXPECT_EQ(version.positional, (std::vector<std::string>{"extra", "words"}));
}

TEST(Words, UnknownCommandsUnderAGroupAreErrorsWithSuggestions) {
  // A near miss such as "stup" gets a suggestion set off by blank lines; "nosuch" resembles no
  // command and goes straight to the help hint. In the row with --profile, "dev" is the option's
  // value, so the unknown command is "nosuch".
  const struct {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{"ios", "stup"},
       "Error: unknown command \"stup\" for \"mivra ios\"\n\nDid you mean this?\n\tsetup\n\n"
       "Run 'mivra ios --help' for usage.\n"},
      {{"android", "setpu", "--distro", "qq"},
       "Error: unknown command \"setpu\" for \"mivra android\"\n\nDid you mean this?\n\tsetup\n\n"
       "Run 'mivra android --help' for usage.\n"},
      {{"android", "--profile", "dev", "nosuch"},
       "Error: unknown command \"nosuch\" for \"mivra android\"\nRun 'mivra android --help' for "
       "usage.\n"},
      {{"completion", "powershel"},
       "Error: unknown command \"powershel\" for \"mivra completion\"\n\nDid you mean "
       "this?\n\tpowershell\n\n"
       "Run 'mivra completion --help' for usage.\n"},
      // An empty word names no command, not even the root's nameless help record.
      {{""}, "Error: unknown command \"\" for \"mivra\"\nRun 'mivra --help' for usage.\n"},
      {{"android", ""},
       "Error: unknown command \"\" for \"mivra android\"\nRun 'mivra android --help' for "
       "usage.\n"},
  };
  for (const auto& c : cases) {
    Probe p;
    // The probed path only gives the Probe a target; no row resolves to it. "setpu" in particular
    // must not be run as the setup it resembles.
    EXPECT_EQ(p.Run({"android", "setup"}, c.args), 1);
    EXPECT_EQ(p.ran, nullptr);
    EXPECT_FALSE(p.hooked);
    EXPECT_EQ(p.err, c.err);
  }
}

TEST(Options, ExplicitlyEmptyValueCountsAsGiven) {
  Probe p;
  // Both ways of giving an empty value, as a separate argument and after the equals sign, satisfy
  // the required marks, so the run succeeds.
  ASSERT_EQ(p.Run({"configure"}, {"configure", "--game-id", "", "--build-key="}), 0);
  EXPECT_TRUE(p.ran->Changed("game-id"));
  EXPECT_EQ(p.ran->GetText("game-id"), "");
  // This option was not typed, so its default shows.
  EXPECT_EQ(p.ran->GetText("endpoint"), "https://build.mivra.example");
}

TEST(SplitListValue, QuotesAndErrors) {
  using V = std::vector<std::string>;
  // Empty text gives a list without entries, not a list with one empty entry.
  EXPECT_EQ(*cli::SplitListValue(""), V{});
  EXPECT_EQ(*cli::SplitListValue("a"), V{"a"});
  // Between two commas an empty entry is kept.
  EXPECT_EQ(*cli::SplitListValue("a,,b"), (V{"a", "", "b"}));
  // Inside quotes a comma is plain text and a doubled quote stands for one quote.
  EXPECT_EQ(*cli::SplitListValue("\"a,b\",\"say \"\"hi\"\"\""), (V{"a,b", "say \"hi\""}));
  // A quote in the middle of an unquoted entry is an error, as is a quote that is left open.
  EXPECT_FALSE(cli::SplitListValue("a\"b").ok());
  EXPECT_FALSE(cli::SplitListValue("\"open").ok());
}

TEST(Hooks, OnlyTheNearestHookRuns) {
  cli::Command root("tool");
  std::vector<std::string> ran;
  // Would succeed if it ran; its absence from the list shows that a parent's hook is not called in
  // addition to the nearer one.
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
  // The run below leaves this option out, so two errors compete and the printed one tells which
  // check comes first.
  leaf->MarkRequired("need");
  bool handled = false;
  leaf->handler = [&](cli::Command&, const std::vector<std::string>&) -> Status {
    handled = true;
    return Ok();
  };
  // Ownership moves into the tree and the local pointer is empty afterwards, so the leaf has to be
  // set up completely before this.
  group->AddCommand(std::move(leaf));
  root.AddCommand(std::move(group));

  test::CapturedStreams streams;
  EXPECT_EQ(cli::Execute(root, {"group", "leaf"}, streams.Streams()), 1);
  const std::string err = streams.err.Text();
  EXPECT_EQ(ran, std::vector<std::string>{"group"});
  EXPECT_EQ(err, "Error: no profile\n");  // the hook fails before the required check
  EXPECT_FALSE(handled);
}

// Every required mark of the whole tree names an option of its command, and
// the marks are the ones the commands document.
TEST(Tree, EveryRequiredMarkNamesAnOptionOfItsCommand) {
  RunContext ctx;
  auto root = NewRootCommand(ctx);
  const Status built = cli::CheckTree(*root);
  // The message is evaluated only when the expectation fails, so error() is not asked of a status
  // that is ok.
  EXPECT_TRUE(built.ok()) << built.error().Message();

  std::map<std::string, std::vector<std::string>> required;
  // A std::function rather than auto, because the lambda calls itself through the captured
  // variable.
  const std::function<void(Command&)> visit = [&](Command& cmd) {
    for (cli::Option* o : cmd.LocalOptions()) {
      // A command gets an entry only once it has a required option, so a new mark on any command
      // in the tree makes the comparison below fail until it is listed there.
      if (o->required) required[cmd.CommandPath()].push_back(o->name);
    }
    for (const auto& child : cmd.children()) visit(*child);
  };
  visit(*root);
  // The names in each list have to match in order too. gen-variant lists "variant" although
  // --variants-file can stand in for it.
  const std::map<std::string, std::vector<std::string>> want = {
      {"mivra configure", {"build-key", "game-id"}},
      {"mivra android init", {"data-dir"}},
      {"mivra android setup", {"distro"}},
      {"mivra android gen-variant", {"apk", "variant"}},
      {"mivra android get-variant", {"apk"}},
      {"mivra android upload-symbols", {"auth-token", "project", "symbols"}},
      {"mivra ios init", {"data-dir"}},
      {"mivra ios upload-symbols", {"auth-token", "project", "symbols"}},
  };
  EXPECT_EQ(required, want);
}

// An option required unless another is given: both names must be options.
TEST(Tree, AMistypedRequiredUnlessMarkIsReported) {
  // The third field is the name the error should cite: the first row mistypes the required option
  // as "nede", the second its alternative as "atl". Both are reported in the same words.
  struct Case {
    std::string name, alternative, unknown;
  };
  for (const Case& c : {Case{"nede", "alt", "nede"}, Case{"need", "atl", "atl"}}) {
    cli::Command root("tool");
    auto leaf = std::make_unique<cli::Command>("leaf");
    leaf->AddText("need", 0, "needed");
    leaf->AddText("alt", 0, "stands in for need");
    leaf->MarkRequiredUnless(c.name, c.alternative);
    root.AddCommand(std::move(leaf));
    const Status built = cli::CheckTree(root);
    ASSERT_FALSE(built.ok()) << c.unknown;
    EXPECT_EQ(built.error().Message(), "the command tree is built wrong: \"tool leaf\" marks \"" +
                                           c.unknown + "\" as required but has no such option");
  }
}

TEST(Tree, AMistypedRequiredMarkIsReportedAndRunsNothing) {
  cli::Command root("tool");
  auto leaf = std::make_unique<cli::Command>("leaf");
  leaf->AddText("need", 0, "needed");
  // The option is called "need", so this mark names nothing; the tree still accepts it here, and
  // CheckTree reports it.
  leaf->MarkRequired("nede");
  bool handled = false;
  leaf->handler = [&](cli::Command&, const std::vector<std::string>&) -> Status {
    handled = true;
    return Ok();
  };
  root.AddCommand(std::move(leaf));

  const Status built = cli::CheckTree(root);
  ASSERT_FALSE(built.ok());
  const std::string fault =
      "the command tree is built wrong: \"tool leaf\" marks \"nede\" as required but has no "
      "such option";
  EXPECT_EQ(built.error().Message(), fault);
  test::CapturedStreams streams;
  // Execute refuses the faulty tree with the same message, although the typed command is valid and
  // its handler would succeed.
  EXPECT_EQ(cli::Execute(root, {"leaf"}, streams.Streams()), 1);
  EXPECT_EQ(streams.err.Text(), "Error: " + fault + "\n");
  EXPECT_EQ(streams.out.Text(), "");
  EXPECT_FALSE(handled);
}

// Error messages carry text from outside: what a terminal would obey is
// printed escaped; a line feed that ends a message stays.
TEST(Errors, ControlCharactersInAMessageArePrintedEscaped) {
  // The bytes C3 A9 are a printable letter in UTF-8 and pass unchanged. Escape, bell, carriage
  // return and backspace are written out, and so is C2 9B, which is the control character U+009B.
  // In the last row the line feed inside the message is escaped and the final one is kept.
  const struct {
    std::string message, printed;
  } cases[] = {
      {"plain \xC3\xA9t\xC3\xA9", "plain \xC3\xA9t\xC3\xA9"},
      {"service: \x1b]0;X\x07 \x1b[2J\r\b\xC2\x9b", "service: \\x1b]0;X\\a \\x1b[2J\\r\\b\\u009b"},
      {"two\nlines\n", "two\\nlines\n"},
  };
  for (const auto& c : cases) {
    cli::Command root("tool");
    auto leaf = std::make_unique<cli::Command>("leaf");
    leaf->handler = [&](cli::Command&, const std::vector<std::string>&) -> Status {
      return Error(c.message);
    };
    root.AddCommand(std::move(leaf));
    test::CapturedStreams streams;
    EXPECT_EQ(cli::Execute(root, {"leaf"}, streams.Streams()), 1);
    // One line feed is added after the message whatever it ends with, so the row ending in a line
    // feed gives two.
    EXPECT_EQ(streams.err.Text(), "Error: " + c.printed + "\n");
  }
}

TEST(Options, ARequiredOptionAnotherOneStandsInFor) {
  // gen-variant needs --variant unless --variants-file names the variants.
  const struct {
    std::vector<std::string> args;
    int status;
  } cases[] = {
      {{"android", "gen-variant", "--apk", "a.apk", "--variant", "alpha"}, 0},
      {{"android", "gen-variant", "--apk", "a.apk", "--variants-file", "v.txt"}, 0},
      {{"android", "gen-variant", "--apk", "a.apk"}, 1},
      {{"android", "gen-variant", "--variants-file", "v.txt"}, 1},
  };
  for (const auto& c : cases) {
    Probe p;
    EXPECT_EQ(p.Run({"android", "gen-variant"}, c.args), c.status) << p.err;
    // The handler runs exactly in the rows that succeed.
    EXPECT_EQ(p.ran != nullptr, c.status == 0);
    if (c.status != 0) {
      // The missing option is worked out from the last argument: the row ending in a.apk gave
      // --apk and lacks "variant", the one ending in v.txt lacks "apk". With --variants-file
      // present, "variant" must not be reported.
      EXPECT_EQ(p.err.substr(0, p.err.find('\n')),
                std::string("Error: required flag(s) \"") +
                    (c.args.back() == "a.apk" ? "variant" : "apk") + "\" not set");
    }
  }
}

TEST(Completion, OffersCommandsOptionsAndFiles) {
  RunContext ctx;
  auto root = NewRootCommand(ctx);
  // The last argument is the word being completed and those before it are already typed. Each
  // offer is a name, a tab and its description; the closing line tells the shell whether to offer
  // file names as well.
  EXPECT_EQ(cli::Complete(*root, {"an"}),
            "android\tThis command groups subcommands for android build.\n:nofiles\n");
  EXPECT_EQ(cli::Complete(*root, {"android", "g"}),
            "gen-variant\tGenerate a new APK including variant information.\n"
            "get-variant\tGet variant information from apk.\n:nofiles\n");
  EXPECT_EQ(cli::Complete(*root, {"android", "build", "--di"}),
            "--distros\tSpecify the distros for which the APK should be built. Provide multiple "
            "distros separated by commas.\n:nofiles\n");
  // The empty word follows an option that wants a value, so it completes that value, and files are
  // offered.
  EXPECT_EQ(cli::Complete(*root, {"android", "build", "--data-dir", ""}), ":files\n");
  // A leaf that takes no words offers no file names for one.
  EXPECT_EQ(cli::Complete(*root, {"android", "build", ""}), ":nofiles\n");
  // "x" is taken as the value of --apk, which makes "b" a plain word, and this command takes none.
  EXPECT_EQ(cli::Complete(*root, {"android", "gen-variant", "--apk", "x", "b"}), ":nofiles\n");
  // The leading option and its value are skipped when the command is looked up, so "s" is
  // completed among the ios commands.
  EXPECT_EQ(cli::Complete(*root, {"-p", "dev", "ios", "s"}),
            "setup\tSetup iOS Project for distro.\n:nofiles\n");
  // Hidden commands are never offered.
  EXPECT_EQ(cli::Complete(*root, {"__"}), ":nofiles\n");
}

}  // namespace
}  // namespace mivra::cmd
