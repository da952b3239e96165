// `make install` (cmake --install) of this build tree into a staging folder:
// the programs, the sample service's files, and shell completion for bash
// and zsh written by `mivra completion` where those shells look for it.

#include <gtest/gtest.h>

#include "support/test_support.hpp"

namespace mivra::test {
namespace {

class InstallTest : public TempDirTest {};

TEST_F(InstallTest, InstallsProgramsSampleServiceCompletionAndManPageUnderDestdir) {
  RunOptions options;
  options.env["DESTDIR"] = Path("stage");
  const RunResult r =
      RunCommand({MIVRA_CMAKE_COMMAND, "--install", BuildDir(), "--prefix", "/opt/mivra"}, options);
  ASSERT_EQ(r.status, 0) << r.out << r.err;

  const std::string prefix = Path("stage/opt/mivra");
  for (const char* program : {"/bin/mivra", "/bin/mivra-sample-service"}) {
    EXPECT_EQ(FileMode(prefix + program) & 0111, 0111) << program;
  }
  EXPECT_EQ(ReadFileOrEmpty(prefix + "/share/mivra/sample-game/game.json"),
            ReadFileOrEmpty(std::string(MIVRA_SOURCE_DIR) + "/examples/sample-game/game.json"));
  EXPECT_NE(ReadFileOrEmpty(prefix + "/share/mivra/https_server.py"), "");

  const std::vector<std::pair<std::string, std::string>> completions = {
      {"bash", "/share/bash-completion/completions/mivra"},
      {"zsh", "/share/zsh/site-functions/_mivra"}};
  for (const auto& [shell, path] : completions) {
    const RunResult script = RunMivra({"completion", shell});
    ASSERT_EQ(script.status, 0) << shell;
    EXPECT_EQ(ReadFileOrEmpty(prefix + path), script.out) << shell;
    EXPECT_EQ(FileMode(prefix + path) & 0644, 0644) << shell;
  }
  // The manual page, as the page writer makes it.
  const RunResult page = RunCommand({ManpageBinary()});
  ASSERT_EQ(page.status, 0) << page.err;
  EXPECT_EQ(ReadFileOrEmpty(prefix + "/share/man/man1/mivra.1"), page.out);
}

}  // namespace
}  // namespace mivra::test
