// The completion scripts, run in the real shells.
#include <gtest/gtest.h>

#include <filesystem>

#include "support/test_support.hpp"

namespace mivra::test {
namespace {

// Fixture that lets a shell find the built binary under the plain name "mivra". Each test
// generates a script with options_, writes it to the temporary folder and loads it in the matching
// shell with the same options_.
class CompletionScripts : public TempDirTest {
 protected:
  void SetUp() override {
    // The base class goes first, because Path and dir_ used below belong to it.
    TempDirTest::SetUp();
    // The scripts complete the command "mivra" found on PATH.
    std::filesystem::create_directory(Path("bin"));
    std::filesystem::create_symlink(MivraBinary(), Path("bin/mivra"));
    // The link's folder comes first so that it wins over an installed mivra; the rest of PATH
    // stays so the shells themselves are found.
    options_.env["PATH"] = Path("bin") + ":" + std::getenv("PATH");
    options_.env["HOME"] = dir_;
    options_.cwd = dir_;
  }
  RunOptions options_;
};

TEST_F(CompletionScripts, BashCompletesCommandsAndOptions) {
  const RunResult script = RunMivra({"completion", "bash"}, options_);
  ASSERT_EQ(script.status, 0);
  Write("mivra.bash", script.out);
  // Simulates what bash does on <TAB>: fill COMP_WORDS/COMP_CWORD, call the function.
  const std::string driver =
      "source ./mivra.bash\n"
      "complete_line() { COMP_WORDS=(\"$@\"); COMP_CWORD=$(( $# - 1 )); COMPREPLY=();\n"
      "  __mivra_complete; printf '%s|' \"${COMPREPLY[@]}\"; echo; }\n"
      "complete_line mivra an\n"
      "complete_line mivra android g\n"
      "complete_line mivra android build --dis\n"
      "complete_line mivra -p dev ios ''\n"
      "complete -p mivra\n";
  Write("driver.sh", driver);
  const RunResult r = RunCommand({"bash", "driver.sh"}, options_);
  ASSERT_EQ(r.status, 0) << r.err;
  // "mivra an" gives COMP_CWORD 1 and the word "an", hence "android". In the fourth line "dev"
  // must be taken as the value of -p, so that the empty last word completes below "ios". Each
  // candidate ends in a bar, which makes the boundaries visible.
  EXPECT_EQ(r.out,
            "android|\n"
            "gen-variant|get-variant|\n"
            "--distros|\n"
            "init|setup|upload-symbols|\n"
            "complete -o default -F __mivra_complete mivra\n");
}

TEST_F(CompletionScripts, FishCompletesCommandsWithDescriptions) {
  if (!OnPath("fish")) GTEST_FAIL() << "fish is not installed (scripts/install-deps installs it)";
  const RunResult script = RunMivra({"completion", "fish"}, options_);
  ASSERT_EQ(script.status, 0);
  Write("mivra.fish", script.out);
  // --no-config keeps the user's own completions out; "complete -C" prints each candidate, a tab
  // and its description.
  const RunResult r = RunCommand(
      {"fish", "--no-config", "-c", "source mivra.fish; complete -C 'mivra android li'"}, options_);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "list-distros\tList the distros available to the Mivra CLI.\n");
}

TEST_F(CompletionScripts, ZshScriptLoadsAndRegisters) {
  if (!OnPath("zsh")) GTEST_FAIL() << "zsh is not installed (scripts/install-deps installs it)";
  const RunResult script = RunMivra({"completion", "zsh"}, options_);
  ASSERT_EQ(script.status, 0);
  Write("_mivra", script.out);
  // compinit has to run before the script is sourced, since it sets up the _comps table that is
  // read afterwards. -f skips personal startup files and -D avoids writing a dump file.
  const RunResult r = RunCommand(
      {"zsh", "-f", "-c",
       "autoload -U compinit && compinit -u -D && source ./_mivra && print -r -- ${_comps[mivra]}"},
      options_);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "_mivra\n");
}

}  // namespace
}  // namespace mivra::test
