// `mivra configure`, `mivra android list-distros` and `mivra android init`
// run as processes against the local HTTPS build service: the requests on
// the wire (one kept-alive TLS connection, the User-Agent, basic
// authentication, names percent-encoded in the request line), the stored
// keystore as keytool opens it, a write failing half-way through, and TLS
// failures.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <regex>
#include <set>

#include "core/version/version.hpp"
#include "support/command_fixture.hpp"

namespace mivra::test {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// Runs every command as the built binary. The base class is set up first, and only then are the
// data and home paths read; the tests build their expected output and file names from these two.
class AndroidInitE2E : public CommandTest {
 protected:
  AndroidInitE2E() : CommandTest(How::kBinary) {}
  void SetUp() override {
    CommandTest::SetUp();
    data_ = Data();
    home_ = Home();
  }
  std::string data_;
  std::string home_;
};

TEST_F(AndroidInitE2E, ConfigureListAndInit) {
  const RunResult configured = Configure(Service().Endpoint());
  ASSERT_EQ(configured.status, 0) << configured.err;
  EXPECT_EQ(configured.out, "Finished to create config file, profile=1001, location=" + home_ +
                                "/.mivra/mivra.yaml\n");

  const RunResult listed = Mivra({"android", "list-distros"});
  EXPECT_EQ(listed.status, 0);
  EXPECT_EQ(listed.err, "");
  EXPECT_EQ(listed.out, "alpha (Alpha store)\nbeta\ngamma\n");

  // Marks where the requests of init begin, so that the connection count and the total further
  // down leave out those of the commands before it.
  const size_t before_init = Service().Requests().size();
  const RunResult init = Mivra({"android", "init", "--data-dir", data_});
  ASSERT_EQ(init.status, 0) << init.err;
  EXPECT_EQ(init.err, "");
  // The whole output is compared, so the order alpha, beta, gamma is fixed too, and a certificate
  // line may appear for alpha alone.
  EXPECT_EQ(init.out,
            "Mivra CLI is using the following directory for data: " + data_ +
                "\n"
                "resolve Android NVS configuration, distro=alpha\n"
                "resolved Android NVS configuration, distro=alpha, provider=\"\"\n"
                "download MSA Cert, distro = alpha, bundle_id = com.mivra.demo.alpha\n"
                "resolve Android NVS configuration, distro=beta\n"
                "resolved Android NVS configuration, distro=beta, provider=\"tencentcloud_v2\"\n"
                "resolve Android NVS configuration, distro=gamma\n"
                "resolved Android NVS configuration, distro=gamma, provider=\"\"\n"
                "finished to init build data, filepath=" +
                data_ + "/android\n");

  EXPECT_EQ(ReadFileOrEmpty(data_ + "/android/alpha/distro.json"), R"({
  "distro": "alpha",
  "file_version": "1.0",
  "cli_version": ")" + std::string(core::version::Version) + R"(",
  "bundle_id": "com.mivra.demo.alpha",
  "platform": "android",
  "variant_mode": "channel",
  "description": "Alpha store",
  "domains": [
    "applog",
    "qq",
    "sdk"
  ],
  "icon": "game_icon.png",
  "parameters": {
    "game_name": "Demo \u003cAlpha\u003e \u0026 Co",
    "qq_app_id": "1104",
    "sdk_android_version": "1.4.0",
    "sdk_android_version_applog": "6.15.1",
    "sdk_android_version_qq": "3.5.2"
  },
  "theme": {
    "primary_color": "#FF6600",
    "secondary_color": "#1A1A1A"
  }
})");
  EXPECT_EQ(ReadFileOrEmpty(data_ + "/android/signing_key.json"),
            "{\n  \"key_alias\": \"mivra-release\",\n  \"keystore\": \"1001.jks\",\n"
            "  \"password\": \"" +
                Service().Game().keystore_password + "\"\n}");
  EXPECT_EQ(ReadFileOrEmpty(data_ + "/android/1001.jks"), Service().KeystoreFile().bytes);
  EXPECT_EQ(FileMode(data_ + "/android"), 0755);
  EXPECT_EQ(FileMode(data_ + "/android/alpha"), 0755);
  // The keystore and the file with its password are for the owner only; the distro record and the
  // certificate may be read by everyone.
  EXPECT_EQ(FileMode(data_ + "/android/1001.jks"), 0600);
  EXPECT_EQ(FileMode(data_ + "/android/signing_key.json"), 0600);
  EXPECT_EQ(FileMode(data_ + "/android/alpha/distro.json"), 0644);
  EXPECT_EQ(FileMode(data_ + "/android/com.mivra.demo.alpha.cert.pem"), 0644);

  // The keystore opens with the stored password.
  RunOptions keytool;
  // The password goes to keytool through the environment: "-storepass:env" takes the name of a
  // variable, which keeps the value off the command line.
  keytool.env["MIVRA_TEST_STOREPASS"] = Service().Game().keystore_password;
  const RunResult opened = RunCommand({"keytool", "-list", "-keystore", data_ + "/android/1001.jks",
                                       "-storepass:env", "MIVRA_TEST_STOREPASS"},
                                      keytool);
  EXPECT_EQ(opened.status, 0) << opened.err << opened.out;
  // The alias inside the keystore has to be the one that signing_key.json names, or signing with
  // the stored pair would not find its key.
  EXPECT_THAT(opened.out, HasSubstr("mivra-release"));

  const auto requests = Service().Requests();
  // Also keeps the indexing of requests[0] and requests[before_init] below within the list.
  ASSERT_GT(requests.size(), before_init);
  // The version becomes part of a regular expression, so each "." and "+" gets a backslash:
  // "0.9.0" turns into "0\.9\.0". In the replacement text "$&" stands for the matched character.
  const std::string version =
      std::regex_replace(std::string(core::version::Version), std::regex(R"([.+])"), R"(\$&)");
  const std::regex agent("mivra/" + version + " game/1001 (gcc|clang)/[0-9.]+ os/linux arch/amd64");
  std::set<int> init_connections;
  for (size_t i = 0; i < requests.size(); ++i) {
    const auto& r = requests[i];
    const std::string path = r["path"];
    // Collected before icon paths are skipped, so an icon download on a second connection would
    // also make the set larger than one.
    if (i >= before_init) init_connections.insert(r["connection"].get<int>());
    // Paths that start with "/icons/" are exempt from the User-Agent and authorization checks;
    // rfind with position 0 can match only at the start.
    if (path.rfind("/icons/", 0) == 0) continue;
    EXPECT_TRUE(std::regex_match(r["headers"]["user-agent"].get<std::string>(), agent)) << path;
    EXPECT_EQ(r["headers"]["authorization"], Service().Authorization()) << path;
  }
  // The first request of the whole test is the listing, so configure has sent none.
  EXPECT_EQ(requests[0]["path"], "/v1/build/distros?platform=android");
  EXPECT_EQ(requests[before_init]["path"], "/v1/build/signing-key?platform=android");
  // An exact total, icon requests included, catches a request that is repeated or left out.
  EXPECT_EQ(requests.size() - before_init, 11u);
  EXPECT_EQ(init_connections.size(), 1u);
}

// Every file below `root` by relative path, with its content.
std::map<std::string, std::string> FilesBelow(const std::string& root) {
  // An ordered map, so two snapshots can be compared with ==. Folders are not recorded: for the
  // data folder a key looks like "android/1001.jks", and an empty folder leaves no trace.
  std::map<std::string, std::string> files;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    if (!e.is_directory()) files[fs::relative(e.path(), root).string()] = ReadFileOrEmpty(e.path());
  }
  return files;
}

// A write that fails half-way (a full disk; here a file-size limit, which
// fails writes the same way) leaves each file of the build data as it was
// or gone, never a part of one, and no temporary file beside it.
TEST_F(AndroidInitE2E, AFailedWriteLeavesEarlierFilesOrNone) {
  // A complete run first gives the baseline that every later state is measured against.
  ASSERT_EQ(Configure(Service().Endpoint()).status, 0);
  ASSERT_EQ(Mivra({"android", "init", "--data-dir", data_}).status, 0);
  const auto before = FilesBelow(data_);
  const auto keystore = before.find("android/" + Service().Game().game_id + ".jks");
  ASSERT_NE(keystore, before.end());
  // The comparison is strict because a keystore of exactly 1024 bytes would still fit under the
  // limit and the write would succeed.
  ASSERT_GT(keystore->second.size(), 1024u);  // the 1 KiB limit stops its write

  // The first round names one distro; the second passes no option and so covers all of them.
  for (const std::vector<std::string>& distros :
       {std::vector<std::string>{"--distros", "alpha"}, std::vector<std::string>{}}) {
    SCOPED_TRACE(distros.empty() ? "all distros" : "alpha");
    // Bash takes the arguments after the command string as $0, $1 and so on, so $0 is the binary
    // and "$@" its arguments. The limit of 1 means 1024 bytes per file. Going over it normally
    // kills the process with SIGXFSZ; with that signal ignored, the write returns an error
    // instead, as on a full disk. Both the limit and the ignored signal survive exec.
    std::vector<std::string> argv{
        "bash",        "-c",      "trap '' XFSZ; ulimit -f 1; exec \"$0\" \"$@\"",
        MivraBinary(), "android", "init",
        "--data-dir",  data_};
    argv.insert(argv.end(), distros.begin(), distros.end());
    RunOptions options;
    options.cwd = Path("project");
    options.env = RunEnv();
    const RunResult r = RunCommand(argv, options);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_THAT(r.err, StartsWith("Error: "));
    // Walks only over what is there now, so a file that has gone passes, while a leftover
    // temporary file fails as a new name and a partly written one by its content.
    for (const auto& [name, content] : FilesBelow(data_)) {
      const auto earlier = before.find(name);
      ASSERT_NE(earlier, before.end()) << "new file " << name;
      EXPECT_EQ(content, earlier->second) << name;
    }
    // Put the complete build data back for the next round.
    ASSERT_EQ(Mivra({"android", "init", "--data-dir", data_}).status, 0);
    // Shows that a failed run does not hinder the next one, and that the second round starts from
    // the same baseline.
    ASSERT_EQ(FilesBelow(data_), before);
  }
}

// Names reach the service percent-encoded on the wire, whatever characters
// they hold; the service reads them back decoded and answers for them.
TEST_F(AndroidInitE2E, NamesWithReservedCharactersReachTheServiceEncoded) {
  // Each character here would change the request if sent raw: "&" starts another parameter, "#" a
  // fragment, "%" an escape, and "+" can be read as a space. The é is two bytes in UTF-8, hence
  // %C3%A9.
  const std::string name = "\xC3\xA9t\xC3\xA9 a&b#c+d%e";   // été a&b#c+d%e
  // A copy of alpha, so the sample distro itself stays as it is.
  FixtureDistro distro = Service().Game().distros.front();  // alpha: applog among its domains
  distro.name = name;
  // The slash must arrive as %2F, not as a path separator.
  distro.bundle_id = "com/\xC3\xA9t\xC3\xA9 x&y";
  // Without an icon there is no icon request to add to the exact list below.
  distro.icon = false;
  Service().MutableGame().distros.push_back(distro);
  Service().Serve();

  const RunResult r = Mivra({"android", "init", "--data-dir", data_, "--distros", name});
  ASSERT_EQ(r.status, 0) << r.err;
  std::vector<std::string> lines;
  for (const auto& request : Service().Requests()) lines.push_back(request["request_line"]);
  // Exactly these five requests in this order. A space is sent as %20 and a plus as %2B, so the
  // two cannot be confused: "a&b#c+d%e" becomes "a%26b%23c%2Bd%25e".
  EXPECT_THAT(lines,
              ElementsAre("GET /v1/build/signing-key?platform=android HTTP/1.1",
                          "GET /v1/build/distros?platform=android HTTP/1.1",
                          "GET /v1/build/parameters?distro=%C3%A9t%C3%A9%20a%26b%23c%2Bd%25e "
                          "HTTP/1.1",
                          "GET /v1/build/theme?distro=%C3%A9t%C3%A9%20a%26b%23c%2Bd%25e "
                          "HTTP/1.1",
                          "GET /v1/build/msa-certs?bundle_id=com%2F%C3%A9t%C3%A9%20x%26y "
                          "HTTP/1.1"));
  // With the last argument false, bad JSON gives a discarded value instead of an exception, and
  // the is_object check then fails the test cleanly. The folder carries the name as typed, not its
  // encoded form.
  const auto record = nlohmann::json::parse(
      ReadFileOrEmpty(data_ + "/android/" + name + "/distro.json"), nullptr, false);
  ASSERT_TRUE(record.is_object());
  EXPECT_EQ(record["distro"], name);
}

TEST_F(AndroidInitE2E, TransportErrors) {
  // A server whose certificate is not trusted never sees a request.
  const size_t requests = Service().Requests().size();
  // SSL_CERT_FILE replaces the certificates OpenSSL trusts by default with the system's bundle, so
  // the handshake with the local service fails before any HTTP is sent.
  const RunResult untrusted =
      Mivra({"android", "list-distros"}, {{"SSL_CERT_FILE", "/etc/ssl/certs/ca-certificates.crt"}});
  EXPECT_EQ(untrusted.status, 1);
  EXPECT_THAT(untrusted.err, StartsWith("Error: Get \"" + Service().Endpoint() +
                                        "/v1/build/distros?platform=android\": "));
  EXPECT_EQ(Service().Requests().size(), requests);

  // Nobody listening.
  WriteFileOrDie(home_ + "/.mivra/mivra.yaml",
                 "default:\n  game-id: \"1001\"\n  build-key: " + Service().Game().build_key +
                     "\n  endpoint: https://127.0.0.1:1\n");
  const RunResult unreachable = Mivra({"android", "init", "--data-dir", data_});
  EXPECT_EQ(unreachable.status, 1);
  // The data folder is announced before the first request, so this line appears even though init
  // fails.
  EXPECT_EQ(unreachable.out,
            "Mivra CLI is using the following directory for data: " + data_ + "\n");
  EXPECT_THAT(
      unreachable.err,
      StartsWith("Error: Get \"https://127.0.0.1:1/v1/build/signing-key?platform=android\": "));
  // One newline means the failure is reported as a single line, with nothing printed before or
  // after it.
  EXPECT_EQ(std::count(unreachable.err.begin(), unreachable.err.end(), '\n'), 1);
}

}  // namespace
}  // namespace mivra::test
