// `mivra configure`, `mivra android list-distros` and `mivra android init`
// run in-process against the test build service: named distros, command-line
// and profile errors, and the service's error answers.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "support/command_fixture.hpp"

namespace mivra::test {
namespace {

namespace fs = std::filesystem;
using ::testing::StartsWith;

// Holds the data and home paths for the test bodies, fetched once the base fixture has been set
// up.
class AndroidInit : public CommandTest {
 protected:
  void SetUp() override {
    CommandTest::SetUp();
    data_ = Data();
    home_ = Home();
  }
  std::string data_;
  std::string home_;
};

// Contrasts two kinds of bad name: an unknown one fails after alpha has been written, while one
// that is not a single path component is refused before any request.
TEST_F(AndroidInit, NamedDistrosAndTheirErrors) {
  Service().WriteProfile(home_);
  // gamma is never passed to --distros, so this placeholder text has to survive every init below.
  fs::create_directories(data_ + "/android/gamma");
  WriteFileOrDie(data_ + "/android/gamma/distro.json", "kept");

  const RunResult unknown =
      Mivra({"android", "init", "--data-dir", data_, "--distros", "alpha,nope"});
  EXPECT_EQ(unknown.status, 1);
  EXPECT_EQ(unknown.err, "Error: unknown distro nope\n");
  // alpha comes before nope in the list, and its file stays although the command as a whole
  // failed.
  EXPECT_TRUE(fs::exists(data_ + "/android/alpha/distro.json"));
  EXPECT_EQ(ReadFileOrEmpty(data_ + "/android/gamma/distro.json"), "kept");

  // Taken after the first init, which may have made requests, so an equal count after the loop
  // shows that the refused names caused none.
  const size_t requests = Service().Requests().size();
  for (const std::string name : {"..", "a/b", "a\\b"}) {
    const RunResult refused = Mivra({"android", "init", "--data-dir", data_, "--distros", name});
    EXPECT_EQ(refused.status, 1) << name;
    // The message shows the name with its backslash escaped: the three characters a\b are printed
    // as a\\b, while the other two names appear unchanged.
    EXPECT_EQ(refused.err, "Error: invalid distro name \"" +
                               std::string(name == "a\\b" ? "a\\\\b" : name) +
                               "\": not a single path component\n");
  }
  EXPECT_EQ(Service().Requests().size(), requests);
  EXPECT_EQ(ReadFileOrEmpty(data_ + "/android/gamma/distro.json"), "kept");
  EXPECT_TRUE(fs::exists(data_ + "/android/alpha/distro.json"));
}

TEST_F(AndroidInit, CommandLineAndProfileErrors) {
  Service().WriteProfile(home_);
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  // The profile is valid at this point, so the folder argument alone causes these errors: first an
  // empty path, then one that does not exist.
  const std::vector<Case> cases = {
      {{"android", "init", "--data-dir", ""}, "Error: the data-dir should not be empty string\n"},
      {{"android", "init", "--data-dir", Path("missing")},
       "Error: stat " + Path("missing") + ": no such file or directory\n"},
  };
  for (const auto& c : cases) {
    const RunResult r = Mivra(c.args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err);
  }
  // A missing data folder is reported, not created.
  EXPECT_FALSE(fs::exists(Path("missing")));

  // A profile with an empty endpoint fails before any request.
  ASSERT_EQ(Configure("").status, 0);
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"android", "list-distros"}, {"android", "init", "--data-dir", data_}}) {
    const RunResult r = Mivra(args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "Error: the endpoint not be empty.\n");
  }
  // The log covers the whole test, so the data-dir cases above must not have reached the service
  // either.
  EXPECT_TRUE(Service().Requests().empty());
  EXPECT_TRUE(fs::is_empty(data_));
}

TEST_F(AndroidInit, ServiceErrors) {
  // A wrong build key: the service's error answer with its trace id.
  fs::create_directories(home_ + "/.mivra");
  // The endpoint is that of the running service, so the request arrives and the refusal comes from
  // its answer, unlike the empty endpoint in the test before.
  WriteFileOrDie(home_ + "/.mivra/mivra.yaml",
                 "default:\n  game-id: \"1001\"\n  build-key: wrong-key\n  endpoint: " +
                     Service().Endpoint() + "\n");
  const RunResult unauthorized = Mivra({"android", "list-distros"});
  EXPECT_EQ(unauthorized.status, 1);
  EXPECT_EQ(unauthorized.out, "");
  EXPECT_EQ(unauthorized.err,
            "Error: ErrorCode: unauthorized, Message: invalid game id or build key, "
            "TraceId: trace-unauthorized\n");
  const RunResult init_unauthorized = Mivra({"android", "init", "--data-dir", data_});
  EXPECT_EQ(init_unauthorized.status, 1);
  // Both commands must report the refusal in the same words, so the earlier output serves as the
  // expected text.
  EXPECT_EQ(init_unauthorized.err, unauthorized.err);
  // 1001 is the game id from the profile above; the refused init must not leave a keystore under
  // that name.
  EXPECT_FALSE(fs::exists(data_ + "/android/1001.jks"));

  // Replaces the profile with the wrong key, so that the next failure comes from the 502 answer
  // set up below.
  Service().WriteProfile(home_);
  // An HTML error page from a proxy in front of the service.
  Service().Fail("/v1/build/distros?platform=android", 502, "<html>Bad Gateway</html>");
  const RunResult html = Mivra({"android", "list-distros"});
  EXPECT_EQ(html.status, 1);
  // Only the start is compared, since the text after "cause = " is the parse error's own wording,
  // which this test leaves open.
  EXPECT_THAT(html.err,
              StartsWith("Error: failed to parse ErrorResponse, url = " + Service().Endpoint() +
                         "/v1/build/distros?platform=android, status_code = 502, cause = "));
}

}  // namespace
}  // namespace mivra::test
