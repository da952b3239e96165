#include "cmd/environment.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>

namespace mivra::cmd {
namespace {
namespace fs = std::filesystem;

// The names the sources read: GetEnv("NAME"), the Windows
// GetEnvironmentVariableW(L"NAME", ...), and the constants named
// k...Variable = "NAME" that are read through one of those.
std::set<std::string> VariablesReadBySources() {
  const std::regex read(
      R"re((?:GetEnv|Env|GetEnvironmentVariableW)\(L?"([A-Za-z_][A-Za-z0-9_]*)"|k\w*Variable\s*=\s*"([A-Za-z_][A-Za-z0-9_]*)")re");
  std::set<std::string> names;
  for (const auto& entry :
       fs::recursive_directory_iterator(std::string(MIVRA_SOURCE_DIR) + "/src")) {
    const std::string ext = entry.path().extension().string();
    if (!entry.is_regular_file() || (ext != ".cpp" && ext != ".hpp" && ext != ".in")) continue;
    std::ifstream in(entry.path());
    std::stringstream text;
    text << in.rdbuf();
    const std::string s = text.str();
    for (std::sregex_iterator it(s.begin(), s.end(), read), end; it != end; ++it) {
      names.insert((*it)[1].matched ? (*it)[1].str() : (*it)[2].str());
    }
  }
  return names;
}

TEST(EnvironmentTable, NamesEveryVariableTheSourcesRead) {
  std::set<std::string> listed;
  for (const auto& v : kEnvironmentVariables) {
    EXPECT_TRUE(listed.insert(std::string(v.name)).second) << v.name << " is listed twice";
    EXPECT_FALSE(v.description.empty()) << v.name;
    EXPECT_EQ(v.description.back(), '.') << v.name;
  }
  const std::set<std::string> read = VariablesReadBySources();
  // The search itself works: it finds variables read in three different ways.
  for (const char* known : {"MIVRA_PROFILE", "SSL_CERT_FILE", "MIVRA_CONNECT_TIMEOUT"}) {
    EXPECT_EQ(read.count(known), 1u) << known;
  }
  for (const auto& name : read) {
    // Test builds only: not part of what users can set.
    if (name.rfind("MIVRA_TEST_", 0) == 0) continue;
    EXPECT_EQ(listed.count(name), 1u)
        << name << " is read by the program but missing from kEnvironmentVariables "
        << "(src/cmd/environment.hpp), so the manual page does not name it";
  }
}

}  // namespace
}  // namespace mivra::cmd
