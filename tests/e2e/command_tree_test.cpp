// The command tree as a user meets it: help texts, errors and exit statuses
// of the built binary, compared character for character.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "support/test_support.hpp"

namespace mivra::test {
namespace {

// Option block that each expected text here with a "Global Flags:" section ends with; the root
// help shows the same text under its own "Flags:". It ends in a line break, so text joined after
// it starts on a fresh line. As a char array it can't be added to a string literal with +, hence
// the std::string around it wherever the left side is only literals.
const char kProfileHelp[] =
    "  -p, --profile string   Use a specific profile from the \".mivra/mivra.yaml\" file located "
    "in ($HOME on Unix-like systems, %USERPROFILE% on Windows).\n"
    "                         You can also set the profile using the MIVRA_PROFILE environment "
    "variable.\n"
    "                         If not specified, the first profile from the mivra.yaml file is used "
    "by default.\n";

// The usage text of `mivra android setup`: the tail of its help, and what
// follows a command-line error.
std::string SetupUsage() {
  // The options stand in alphabetical order and --distro is the one outside square brackets,
  // matching its "(required)" note. The text ends with exactly one line break: the help test
  // compares it as it is, while the error test adds a second one for the blank line that follows
  // usage on standard error.
  return "Usage:\n"
         "  mivra android setup --distro <value> [--application-dir <value>] [--data-dir <value>] "
         "[flags]\n"
         "\n"
         "Flags:\n"
         "      --application-dir string   Specify the application directory in the project. "
         "Defaults to 'app' if not provided.\n"
         "      --data-dir string          Specify the data directory for Mivra CLI to load build "
         "data\n"
         "      --distro string            Specify the distro for setup project (required)\n"
         "  -h, --help                     help for setup\n"
         "\n"
         "Global Flags:\n" +
         std::string(kProfileHelp);
}

// Fixture for running the built binary from a temporary folder that serves as both home and
// working folder. Tests that need a profile call WriteProfile first; the others depend on the
// profile file being absent, so the order of Run and WriteProfile inside a test matters.
class CommandTree : public TempDirTest {
 protected:
  // Runs with an empty HOME and working folder, so no profile file exists.
  RunResult Run(const std::vector<std::string>& args) {
    // HOME and both variables are given for each run, because a profile selected in the shell that
    // starts the tests could otherwise change which error or help text appears.
    RunOptions options;
    options.cwd = dir_;
    options.env["HOME"] = dir_;
    options.env["MIVRA_CONFIG_FILE"] = std::nullopt;
    options.env["MIVRA_PROFILE"] = std::nullopt;
    return RunMivra(args, options);
  }
  // Creates a file with the single profile "dev". Later runs need no -p, since the first profile
  // in the file is the default. The game id is quoted so that YAML reads text and not a number,
  // and the endpoint is a loopback address, so a request made by mistake would stay on this
  // machine.
  void WriteProfile() {
    Write(".mivra/mivra.yaml",
          "dev:\n  game-id: \"1001\"\n  build-key: k\n  endpoint: https://127.0.0.1:1\n");
  }
};

// Pins the root help down to its spacing. The -h line is padded to 25 characters, the width of "
// -p, --profile string" plus three spaces, so both descriptions start in the same column. A longer
// option name at the root would shift every line of that block.
TEST_F(CommandTree, RootHelpIsTheDefaultLayout) {
  const std::string expected =
      "Mivra CLI is a powerful and versatile command-line interface developed as part of the sdk "
      "build system.\n"
      "\n"
      "Usage:\n"
      "  mivra [command]\n"
      "\n"
      "Available Commands:\n"
      "  android     This command groups subcommands for android build.\n"
      "  completion  Generate the autocompletion script for the specified shell\n"
      "  configure   Configure Mivra with --game-id, --build-key and --profile\n"
      "  ios         This command groups subcommands for iOS build.\n"
      "  version     Show the mivra version information.\n"
      "\n"
      "Flags:\n"
      "  -h, --help             help for mivra\n" +
      std::string(kProfileHelp) +
      "\n"
      "Use \"mivra [command] --help\" for more information about a command.\n";
  // Three ways to the same text: no arguments, --help, and a lone -p. The profile "x" exists
  // nowhere, yet the run succeeds with nothing on standard error, so showing the root help must
  // not look the profile up.
  for (const auto& args : std::vector<std::vector<std::string>>{{}, {"--help"}, {"-p", "x"}}) {
    const RunResult r = Run(args);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, expected);
    EXPECT_EQ(r.err, "");
  }
}

// A bare group name prints the group's help on standard output and exits with 0, even though
// WriteProfile was not called. The group layout differs from the root one: no usage or flags
// section, but a list of examples. Names are padded to the 14 characters of "upload-symbols" plus
// one space, so a longer subcommand name would move the whole description column.
TEST_F(CommandTree, AndroidGroupHelpNeedsNoProfile) {
  const RunResult r = Run({"android"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out,
            "This command groups subcommands for android build.\n"
            "\n"
            "Available Commands:\n"
            "  build          Compiling and building Android applications.\n"
            "  gen-variant    Generate a new APK including variant information.\n"
            "  get-variant    Get variant information from apk.\n"
            "  init           Init Android build data.\n"
            "  list-distros   List the distros available to the Mivra CLI.\n"
            "  setup          Setup Android Project for distro.\n"
            "  upload-symbols Locate, analyze or upload debug information files.\n"
            "\n"
            "Examples:\n"
            "  Init Android Build Data\n"
            "    $ mivra android init --data-dir <value> [--distros <values>]\n"
            "\n"
            "  Setup Android Project\n"
            "    $ mivra android setup --distro <value> [--application-dir <value>] [--data-dir "
            "<value>]\n"
            "\n"
            "  Build APK\n"
            "    $ mivra android build [--distros <values>] [--application-dir <value>] "
            "[--gradle-options <values>]\n"
            "\n"
            "  List Distros\n"
            "    $ mivra android list-distros\n"
            "\n"
            "  Gen Variant\n"
            "    $ mivra android gen-variant --variant <value> --apk <value> [--subvariant "
            "<value>] [--output <value>]\n"
            "\n"
            "  Get Variant\n"
            "    $ mivra android get-variant --apk <value>\n"
            "\n"
            "  Upload Symbols\n"
            "    $ mivra android upload-symbols --project <value> --auth-token <value> --symbols "
            "<value>\n"
            "\n"
            "Use \"mivra android [command] --help\" for more information a command.\n");
}

// Same group layout as for android, reached here through --help instead of the bare name, so the
// two tests together cover both ways in. The iOS setup example takes no options, unlike the
// android one.
TEST_F(CommandTree, IosGroupHelp) {
  const RunResult r = Run({"ios", "--help"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(
      r.out,
      "This command groups subcommands for iOS build.\n"
      "\n"
      "Available Commands:\n"
      "  init           Init iOS build data.\n"
      "  setup          Setup iOS Project for distro.\n"
      "  upload-symbols Locate, analyze or upload debug information files.\n"
      "\n"
      "Examples:\n"
      "  Init iOS Build Data\n"
      "    $ mivra ios init --data-dir <value>\n"
      "\n"
      "  Setup iOS Project\n"
      "    $ mivra ios setup\n"
      "\n"
      "  Upload Symbols\n"
      "    $ mivra ios upload-symbols --project <value> --auth-token <value> --symbols <value>\n"
      "\n"
      "Use \"mivra ios [command] --help\" for more information a command.\n");
}

// Leaf commands that follow the group's template print a usage line with just the command path,
// without the "[flags]" or option list that the default layout of setup and configure shows.
// Required options are recognisable only by the note in their description.
TEST_F(CommandTree, LeavesUnderTheGroupTemplateShowTheirUsageAndOptions) {
  // Shared by the android and ios commands, with {} standing for the group name. The text goes
  // through fmt, so a literal brace added here would have to be doubled. The gen-variant and
  // get-variant texts below contain real braces and are therefore plain strings.
  const std::string upload_symbols =
      "Locate, analyze or upload debug information files.\n"
      "\n"
      "Usage:\n"
      "  mivra {} upload-symbols\n"
      "\n"
      "Flags:\n"
      "      --auth-token string   Use the given Sentry auth token. (required)\n"
      "  -h, --help                help for upload-symbols\n"
      "      --project string      The project slug. (required)\n"
      "      --symbols string      A path to search recursively for symbol files. (required)\n"
      "\n"
      "Global Flags:\n";
  // Pairs of arguments and complete expected output. In each text the description column follows
  // the longest option of that command: "--json" puts it after 15 characters for list-distros,
  // "--name-template string" after 31 for gen-variant. Adding an option can thus change the lines
  // of all the others. fmt::runtime is needed for the last two because their pattern is a
  // variable, not a compile-time constant.
  const struct {
    std::vector<std::string> args;
    std::string expected;
  } cases[] = {
      {{"android", "gen-variant", "--help"},
       "Generate a new APK including variant information.\n"
       "\n"
       "Usage:\n"
       "  mivra android gen-variant\n"
       "\n"
       "Flags:\n"
       "      --apk string             The source APK file. (required)\n"
       "  -h, --help                   help for gen-variant\n"
       "      --name-template string   The new APK's file name, from {variant}, {subvariant}, "
       "{base} (the source APK's file name) and {basename} (without .apk). Default: "
       "{variant}-{subvariant}_{base}, or {variant}_{base} without a sub-variant.\n"
       "      --output string          Path to the directory where the newly generated APK will "
       "be stored. If not specified, the current directory will be used.\n"
       "      --subvariant string      Specify the sub-variant (optional) for the new APK.\n"
       "      --variant string         Specify the variant for the new APK. (required unless "
       "--variants-file is given)\n"
       "      --variants-file string   A file with one variant a line (\"variant\" or "
       "\"variant<TAB>subvariant\"; blank lines and lines starting with # are skipped): one new "
       "APK for each, in one run.\n"
       "\n"
       "Global Flags:\n" +
           std::string(kProfileHelp)},
      {{"android", "get-variant", "-h"},
       "Get variant information from apk.\n"
       "\n"
       "Usage:\n"
       "  mivra android get-variant\n"
       "\n"
       "Flags:\n"
       "      --apk string   The source APK file. (required)\n"
       "  -h, --help         help for get-variant\n"
       "      --json         Print one JSON object {\"apk\", \"channel\", \"variant\", "
       "\"subvariant\"} (null where the APK has none), and nothing else, on standard output\n"
       "\n"
       "Global Flags:\n" +
           std::string(kProfileHelp)},
      {{"android", "list-distros", "--help"},
       "List the distros available to the Mivra CLI.\n"
       "\n"
       "Usage:\n"
       "  mivra android list-distros\n"
       "\n"
       "Flags:\n"
       "  -h, --help   help for list-distros\n"
       "      --json   Print one JSON array of {\"name\", \"description\"} objects, and nothing "
       "else, on standard output\n"
       "\n"
       "Global Flags:\n" +
           std::string(kProfileHelp)},
      {{"ios", "upload-symbols", "--help"},
       fmt::format(fmt::runtime(upload_symbols), "ios") + kProfileHelp},
      {{"android", "upload-symbols", "--help"},
       fmt::format(fmt::runtime(upload_symbols), "android") + kProfileHelp},
  };
  for (const auto& c : cases) {
    // Several of these commands have required options that are not given, and no profile file
    // exists. Status 0 and an empty standard error show that a help request is answered before
    // either is checked.
    const RunResult r = Run(c.args);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, c.expected);
    // The closing line that points at "[command] --help" belongs to groups only.
    EXPECT_EQ(r.out.find("[command]"), std::string::npos);
  }
}

// Covers the layout with a "[flags]" usage line. The setup help is its description, a blank line
// and SetupUsage(), the same text that follows a command-line error, so a change to the options of
// setup is made in one place for both tests.
TEST_F(CommandTree, SetupAndConfigureHelpUseTheDefaultLayout) {
  RunResult r = Run({"android", "setup", "--help"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "Setup Android Project for distro.\n\n" + SetupUsage());

  // The longer description of configure replaces the one-line summary listed in the root help. A
  // default value is printed in quotes after the option's description, as for --endpoint, and the
  // doubled backslashes in the literal are single ones in the output.
  r = Run({"configure", "--help"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(
      r.out,
      "The configure command is an essential first step in setting up the mivra program.\n"
      "\n"
      "The mivra.yaml file is placed within the .mivra folder located in your home directory:\n"
      "\n"
      "For Unix-like systems, you'll find it at $HOME/.mivra/mivra.yaml.\n"
      "For Windows systems, you'll find it at %USERPROFILE%\\.mivra\\mivra.yaml.\n"
      "\n"
      "Usage:\n"
      "  mivra configure [flags]\n"
      "\n"
      "Flags:\n"
      "      --build-key string   The Build key provided by Norvex (required)\n"
      "      --endpoint string    Specifies the URL to send the request to (default "
      "\"https://build.mivra.example\")\n"
      "      --game-id string     The Game id provided by Norvex (required)\n"
      "  -h, --help               help for configure\n"
      "\n"
      "Global Flags:\n" +
          std::string(kProfileHelp));
}

// An unknown word fails with status 1 and a pointer to --help instead of the full usage text.
// "help" has no command close enough to suggest, so its message goes straight from the error to
// the pointer.
TEST_F(CommandTree, HelpIsNoCommandAndUnknownWordsGetSuggestions) {
  RunResult r = Run({"help"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err,
            "Error: unknown command \"help\" for \"mivra\"\nRun 'mivra --help' for usage.\n");

  // "verison" is "version" with two neighbouring letters swapped, near enough for a suggestion.
  // The suggestion block sits between blank lines, with the candidate on its own line after a tab.
  r = Run({"verison"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "Error: unknown command \"verison\" for \"mivra\"\n\nDid you mean this?\n\tversion\n\n"
            "Run 'mivra --help' for usage.\n");
}

// The first run breaks two rules at once: there is no profile file and --distro is missing. Only
// the profile error may appear, which fixes the order of the two checks. Reversing them would make
// a new user supply options before learning that configure has to come first.
TEST_F(CommandTree, ProfileIsLoadedBeforeRequiredOptionsAreChecked) {
  RunResult r = Run({"android", "setup"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err,
            "Error: the mivra.yaml does not exist. Please use command: mivra configure --game-id "
            "<value> --build-key <value> --profile <value>\n");

  // With the first obstacle removed, the same arguments now reach the required-option check, so
  // the changed message comes from the profile file alone.
  WriteProfile();
  r = Run({"android", "setup"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  // SetupUsage() already ends its last line; the extra line break is the blank line that closes
  // the usage text after an error.
  EXPECT_EQ(r.err, "Error: required flag(s) \"distro\" not set\n" + SetupUsage() + "\n");

  // Missing options are gathered into one message in alphabetical order. --project is given, so
  // only the other two are named. Just the first line is compared, as the usage text after it is
  // covered elsewhere.
  r = Run({"android", "upload-symbols", "--project", "p"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err.substr(0, r.err.find('\n')),
            "Error: required flag(s) \"auth-token\", \"symbols\" not set");
}

// Counterpart to the test above: these commands also lack required options and a profile, but get
// as far as the option check. configure depends on this, because it is the command that creates
// the profile file in the first place.
TEST_F(CommandTree, CommandsWithTheirOwnHookNeedNoProfile) {
  // No profile file exists: these must not report the profile error.
  for (const auto& args : std::vector<std::vector<std::string>>{{"android", "gen-variant"},
                                                                {"android", "get-variant"},
                                                                {"android", "upload-symbols"},
                                                                {"ios", "upload-symbols"},
                                                                {"configure"}}) {
    const RunResult r = Run(args);
    EXPECT_EQ(r.status, 1);
    // rfind with position 0 can match only at the start of the text, so this is a "starts with"
    // check: 0 on success, npos otherwise. The whole error text is printed on failure, which shows
    // at once if the profile error came instead.
    EXPECT_EQ(r.err.rfind("Error: required flag(s)", 0), 0u) << r.err;
  }
}

// Errors found while the command line is parsed: an unknown option, a missing value and a value of
// the wrong type, in long and short forms. No profile file exists, and "android build" still
// reports its bad --debug value, so parsing errors take precedence over a missing profile.
TEST_F(CommandTree, OptionErrorsPrintUsageAndFail) {
  // The wording depends on the form used: a long option is named with its dashes, a short one as a
  // quoted letter plus the argument it was found in, such as 'x' in -x. A bad value names both
  // forms of the option, "-d, --debug", whichever was typed.
  const struct {
    std::vector<std::string> args;
    std::string first_line;
  } cases[] = {
      {{"version", "--nope"}, "Error: unknown flag: --nope"},
      {{"configure", "--game-id"}, "Error: flag needs an argument: --game-id"},
      {{"-x"}, "Error: unknown shorthand flag: 'x' in -x"},
      {{"configure", "-p"}, "Error: flag needs an argument: 'p' in -p"},
      {{"android", "build", "--debug=maybe"},
       "Error: invalid argument \"maybe\" for \"-d, --debug\" flag: expected true or false"},
  };
  for (const auto& c : cases) {
    const RunResult r = Run(c.args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    // The usage text differs between commands, so only the first line is compared exactly. The
    // next check asks merely that a line reading "Usage:" follows; its leading line break keeps it
    // from matching in the middle of a line.
    EXPECT_EQ(r.err.substr(0, r.err.find('\n')), c.first_line);
    EXPECT_NE(r.err.find("\nUsage:\n"), std::string::npos);
  }
}

}  // namespace
}  // namespace mivra::test
