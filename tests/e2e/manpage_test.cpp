// The manual page that tools/manpage writes from the command tree: every
// command, option and environment variable is on it, and man's formatter
// (groff, as `man mivra` runs it) reads it without a warning.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cmd/environment.hpp"
#include "cmd/root.hpp"
#include "core/version/version.hpp"
#include "support/test_support.hpp"

namespace mivra::test {
namespace {

// What a name looks like in roff source: minus signs escaped.
std::string Roff(std::string text) {
  std::string out;
  for (char c : text) out += c == '-' ? std::string("\\-") : std::string(1, c);
  return out;
}

void ExpectCommandsOnPage(cmd::Command& command, const std::string& page) {
  EXPECT_NE(page.find(".SS \"" + Roff(command.CommandPath()) + "\"\n"), std::string::npos)
      << command.CommandPath();
  for (const cmd::cli::Option* o : command.LocalOptions()) {
    if (o->name == "help") continue;
    // Each option is listed under its own command, as --name (and -x).
    const std::string head = "\\fB\\-\\-" + Roff(o->name) + "\\fR";
    const size_t section = page.find(".SS \"" + Roff(command.CommandPath()) + "\"\n");
    const size_t next = page.find(".SS ", section + 1);
    const size_t at = page.find(head, section);
    EXPECT_TRUE(at != std::string::npos && at < next) << command.CommandPath() << " --" << o->name;
  }
  for (const auto& child : command.children()) {
    if (child->IsAvailable()) ExpectCommandsOnPage(*child, page);
  }
}

class ManPage : public TempDirTest {};

TEST_F(ManPage, NamesEveryCommandOptionAndVariable) {
  const RunResult r = RunCommand({ManpageBinary()});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string& page = r.out;
  EXPECT_EQ(page.rfind(".TH MIVRA 1 \"", 0), 0u);
  EXPECT_NE(page.find("\"mivra " + Roff(std::string(core::version::Version)) + "\""),
            std::string::npos);

  cmd::RunContext ctx;
  auto root = cmd::NewRootCommand(ctx);
  for (const auto& child : root->children()) {
    if (child->IsAvailable()) ExpectCommandsOnPage(*child, page);
  }
  EXPECT_NE(page.find("\\fB\\-p\\fR, \\fB\\-\\-profile\\fR"), std::string::npos);
  // Hidden commands stay off the page.
  EXPECT_EQ(page.find("__complete"), std::string::npos);
  for (const auto& v : cmd::kEnvironmentVariables) {
    EXPECT_NE(page.find(".B " + Roff(std::string(v.name)) + "\n"), std::string::npos) << v.name;
  }
}

TEST_F(ManPage, FormatsWithoutWarnings) {
  const RunResult page = RunCommand({ManpageBinary()});
  ASSERT_EQ(page.status, 0) << page.err;
  Write("mivra.1", page.out);
  // -ww: every warning; -z: no output, only the diagnostics.
  const RunResult r = RunCommand({"groff", "-man", "-Tutf8", "-ww", "-z", Path("mivra.1")});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  // Plain text: no bold or underlining by overstriking or escapes.
  const RunResult text = RunCommand({"groff", "-man", "-Tascii", "-P", "-cbou", Path("mivra.1")});
  EXPECT_NE(text.out.find("mivra android setup"), std::string::npos);
  EXPECT_NE(text.out.find("MIVRA_CONFIG_FILE"), std::string::npos);
}

}  // namespace
}  // namespace mivra::test
