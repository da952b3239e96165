#include "core/platform/command_line.hpp"

#include <gtest/gtest.h>

namespace mivra::core::platform::command_line {
namespace {

// Splits a command line as CommandLineToArgvW does for the arguments after
// the program (the rules of the C runtime since 2008), to check that quoting
// gives each argument back unchanged.
std::vector<std::string> SplitLikeWindows(std::string_view line) {
  std::vector<std::string> out;
  size_t i = 0;
  while (true) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    if (i >= line.size()) return out;
    std::string arg;
    bool quoted = false;
    while (i < line.size() && (quoted || (line[i] != ' ' && line[i] != '\t'))) {
      size_t backslashes = 0;
      while (i < line.size() && line[i] == '\\') {
        ++backslashes;
        ++i;
      }
      if (i < line.size() && line[i] == '"') {
        arg.append(backslashes / 2, '\\');
        if (backslashes % 2 == 1) {
          arg.push_back('"');
        } else if (quoted && i + 1 < line.size() && line[i + 1] == '"') {
          arg.push_back('"');  // "" inside quotes: a quote, quoting goes on
          ++i;
        } else {
          quoted = !quoted;
        }
        ++i;
      } else {
        arg.append(backslashes, '\\');
        if (i < line.size() && !(!quoted && (line[i] == ' ' || line[i] == '\t'))) {
          arg.push_back(line[i]);
          ++i;
        }
      }
    }
    out.push_back(arg);
  }
}

TEST(CommandLineTest, QuotesOnlyWhereNeededAndRoundTrips) {
  struct Case {
    std::string arg;
    std::string quoted;
  };
  const std::vector<Case> cases = {
      {"assembleRelease", "assembleRelease"},
      {"", "\"\""},
      {"two words", "\"two words\""},
      {"tab\there", "\"tab\there\""},
      {"say \"hi\"", "\"say \\\"hi\\\"\""},
      {"C:\\dir\\", "C:\\dir\\"},              // no quoting: backslashes stay as they are
      {"C:\\my dir\\", "\"C:\\my dir\\\\\""},  // doubled before the closing quote
      {"a\\\"b", "\"a\\\\\\\"b\""},            // backslash then quote
      {"\\\\server\\share", "\\\\server\\share"},
      {"-Pname=C:\\游戏\\项目", "-Pname=C:\\游戏\\项目"},  // UTF-8 passes as it is
  };
  for (const auto& c : cases) {
    EXPECT_EQ(QuoteArgument(c.arg), c.quoted) << c.arg;
    EXPECT_EQ(SplitLikeWindows(QuoteArgument(c.arg)), std::vector<std::string>{c.arg}) << c.arg;
  }
  std::vector<std::string> all;
  for (const auto& c : cases) all.push_back(c.arg);
  EXPECT_EQ(SplitLikeWindows(Join(all)), all);
}

TEST(CommandLineTest, BatchFilesRunThroughCmdWithEveryArgumentQuotedForIt) {
  auto line = BatchCommandLine(
      "C:\\Windows\\system32\\cmd.exe",
      {"C:\\p\\gradlew.bat", "assembleRelease", "-Pa=b c", "x&y", "", "-Dq=\"v\"", "é(1)"});
  ASSERT_TRUE(line.ok()) << line.error().Message();
  EXPECT_EQ(*line,
            "\"C:\\Windows\\system32\\cmd.exe\" /d /v:off /s /c \"\"C:\\p\\gradlew.bat\" "
            "assembleRelease \"-Pa=b c\" \"x&y\" \"\" \"-Dq=\\\"v\\\"\" \"é(1)\"\"");
}

TEST(CommandLineTest, BatchArgumentsThatCmdCouldActOnAreRefusedByName) {
  const std::vector<std::string> refused = {
      "%PATH%",       // expanded by cmd.exe even inside quotes
      "50%",          //
      "a!b",          // expanded where delayed expansion is on
      "\"&calc",      // the quote would close cmd.exe's quoting before the &
      "x\"|more",     //
      "a\" b",        // a space outside the quoting splits the argument
      "a\"b",         // an odd quote leaves the next argument's quoting inverted
      "line\nbreak",  // ends the command
      "cr\rhere",     //
  };
  for (const auto& arg : refused) {
    auto line = BatchCommandLine("cmd.exe", {".\\gradlew.bat", "build", arg});
    ASSERT_FALSE(line.ok()) << arg << " gave " << *line;
    EXPECT_NE(line.error().Message().find("cannot pass the argument"), std::string::npos);
    EXPECT_NE(line.error().Message().find(".\\gradlew.bat"), std::string::npos);
  }
  // The error names the argument, escaped as Go's %q would.
  auto line = BatchCommandLine("cmd.exe", {".\\gradlew.bat", "\"&calc"});
  ASSERT_FALSE(line.ok());
  EXPECT_NE(line.error().Message().find("\"\\\"&calc\""), std::string::npos)
      << line.error().Message();

  EXPECT_FALSE(BatchCommandLine("cmd.exe", {"C:\\100%\\gradlew.bat"}).ok());
  EXPECT_FALSE(BatchCommandLine("cmd.exe", {}).ok());
}

TEST(CommandLineTest, TellsBatchFilesByTheirExtension) {
  for (const char* name : {"gradlew.bat", ".\\GRADLEW.BAT", "x.Cmd"}) {
    EXPECT_TRUE(IsBatchFile(name)) << name;
  }
  for (const char* name : {"gradlew", "java.exe", "bat", "x.bat.exe"}) {
    EXPECT_FALSE(IsBatchFile(name)) << name;
  }
}

}  // namespace
}  // namespace mivra::core::platform::command_line
