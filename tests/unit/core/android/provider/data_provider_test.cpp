/*
 * Checks how build data is fetched into a data directory and read back from it. The
 * DataProviderTest cases run Setup against an in-process build service, then compare the files,
 * the printed lines and the requests the service recorded. Many of them are about what must not
 * happen: removing a folder that holds foreign files, writing outside the directory, or asking the
 * service after a refusal. The DataDirectoryTest cases cover the reading side, IterateDistro and
 * GetSigningKey, on files written by hand, with no service behind them.
 */
#include "core/android/provider/data_provider.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <set>

#include "core/http/user_agent.hpp"
#include "core/version/version.hpp"
#include "support/build_service_fixture.hpp"
#include "support/in_process.hpp"
#include "support/scoped_env.hpp"
#include "support/test_support.hpp"
#include "support/unwritable_folder.hpp"

namespace mivra::core::android::provider {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;
using Strings = std::vector<std::string>;

// Every file and folder below `root`, relative, with its mode.
std::map<std::string, int> Tree(const std::string& root) {
  std::map<std::string, int> tree;
  // With the error code a root that does not exist gives an empty map instead of an exception.
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::end(it); ++it) {
    tree[fs::relative(it->path(), root).string()] = test::FileMode(it->path().string());
  }
  return tree;
}

// Gives each test a fresh service and an empty data directory. The "android" folder inside it is
// left for Setup or the test to create.
class DataProviderTest : public test::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    // Fails rather than skips, so that a machine without keytool cannot appear to pass. A fatal
    // failure in SetUp also keeps the test body from running, so service_ is not used while empty.
    if (!test::HaveKeytool())
      GTEST_FAIL() << "keytool is not installed (scripts/install-deps installs it)";
    service_.emplace(test::SampleGame(), test::BuildService::Where::kInProcess);
    data_ = Path("data");
    fs::create_directories(data_);
  }

  config::Config Profile() const {
    return {service_->Game().game_id, service_->Game().build_key, service_->Endpoint()};
  }

  // Opens the provider and runs Setup, collecting what it printed.
  Status RunSetup(const std::vector<std::string>& names, std::string* out = nullptr) {
    test::StringStream printed;
    // TRY_ASSIGN returns from the enclosing function on error. Inside the lambda it leaves only
    // that, so the printed text is still handed to the caller when the fetch fails.
    Status st = [&]() -> Status {
      TRY_ASSIGN(DataProvider provider,
                 NewDataProvider(data_, Profile(), service_->Connector(), printed));
      return provider.Setup(names);
    }();
    if (out) *out = printed.Text();
    return st;
  }

  // An empty argument gives the android folder itself, with a trailing slash.
  std::string Android(const std::string& relative) const { return data_ + "/android/" + relative; }

  std::optional<test::BuildService> service_;
  std::string data_;
};

TEST_F(DataProviderTest, FetchesEveryDistroOverOneConnection) {
  std::string out;
  // An empty list of names means all distros the service lists.
  ASSERT_TRUE(RunSetup({}, &out).ok());
  EXPECT_EQ(out,
            "Mivra CLI is using the following directory for data: " + data_ +
                "\n"
                "resolve Android NVS configuration, distro=alpha\n"
                "resolved Android NVS configuration, distro=alpha, provider=\"\"\n"
                "download MSA Cert, distro = alpha, bundle_id = com.mivra.demo.alpha\n"
                "resolve Android NVS configuration, distro=beta\n"
                "resolved Android NVS configuration, distro=beta, provider=\"tencentcloud_v2\"\n"
                "resolve Android NVS configuration, distro=gamma\n"
                "resolved Android NVS configuration, distro=gamma, provider=\"\"\n");

  // The keystore and the record with its password are readable by the owner only, the rest by
  // everyone. Comparing the whole map also proves that no temporary or extra file is left: gamma,
  // for one, has no icon.
  EXPECT_EQ(Tree(data_), (std::map<std::string, int>{
                             {"android", 0755},
                             {"android/1001.jks", 0600},
                             {"android/signing_key.json", 0600},
                             {"android/com.mivra.demo.alpha.cert.pem", 0644},
                             {"android/alpha", 0755},
                             {"android/alpha/distro.json", 0644},
                             {"android/alpha/game_icon.png", 0644},
                             {"android/beta", 0755},
                             {"android/beta/distro.json", 0644},
                             {"android/beta/game_icon.png", 0644},
                             {"android/gamma", 0755},
                             {"android/gamma/distro.json", 0644},
                         }));
  EXPECT_EQ(test::ReadFileOrEmpty(Android("1001.jks")), service_->KeystoreFile().bytes);
  // The record names the keystore by file name alone, without a folder.
  EXPECT_EQ(test::ReadFileOrEmpty(Android("signing_key.json")),
            "{\n  \"key_alias\": \"mivra-release\",\n  \"keystore\": \"1001.jks\",\n"
            "  \"password\": \"" +
                service_->Game().keystore_password + "\"\n}");
  EXPECT_EQ(test::ReadFileOrEmpty(Android("com.mivra.demo.alpha.cert.pem")),
            service_->Game().msa_certs.at(0).cert_pem);
  EXPECT_EQ(test::ReadFileOrEmpty(Android("alpha/game_icon.png")),
            test::ReadFileOrEmpty(test::SampleIconPath()));
  // The text is compared whole, so key order and indentation count as well. The CLI version is
  // taken from the library, which spares this test an edit when it changes.
  EXPECT_EQ(test::ReadFileOrEmpty(Android("beta/distro.json")),
            R"({
  "distro": "beta",
  "file_version": "1.0",
  "cli_version": ")" +
                std::string(core::version::Version) + R"(",
  "bundle_id": "com.mivra.demo.beta",
  "platform": "android",
  "variant_mode": "none",
  "description": "",
  "domains": [
    "norvex_account",
    "sdk",
    "weixin"
  ],
  "icon": "game_icon.png",
  "parameters": {
    "norvex_account_nvs_app_id": "A1",
    "norvex_account_nvs_provider": "tencentcloud_v2",
    "sdk_android_version": "1.4.0",
    "sdk_android_version_norvex_account": "2.0.1",
    "sdk_android_version_weixin": "6.8.0"
  },
  "theme": {
    "primary_color": "#0066FF"
  }
})");
  // No icon URL: no icon file and an empty "icon"; no theme: null.
  const std::string gamma = test::ReadFileOrEmpty(Android("gamma/distro.json"));
  EXPECT_THAT(gamma, HasSubstr("\"icon\": \"\",\n"));
  EXPECT_THAT(gamma, HasSubstr("\"theme\": null\n}"));

  const auto requests = service_->Requests();
  std::vector<std::string> paths;
  // A set, so that one reused connection leaves a single number however many requests were made.
  std::set<int> connections;
  for (const auto& r : requests) {
    paths.push_back(r["path"]);
    connections.insert(r["connection"].get<int>());
    const bool icon = r["path"].get<std::string>().rfind("/icons/", 0) == 0;
    // Icons are plain downloads without headers of their own: the build key
    // goes to the API only.
    EXPECT_EQ(r["headers"].contains("authorization"), !icon) << r["path"];
    EXPECT_EQ(r["headers"].contains("user-agent"), !icon) << r["path"];
    if (!icon) {
      EXPECT_EQ(r["headers"]["authorization"], service_->Authorization());
      EXPECT_EQ(r["headers"]["user-agent"], http::UserAgent("1001"));
    }
  }
  // The signing key and the list of distros are asked for first. After that each distro is
  // finished before the next begins: parameters, theme, certificates where it needs them, then the
  // icon where it has one. ElementsAre also fails on an additional request.
  EXPECT_THAT(
      paths,
      ElementsAre("/v1/build/signing-key?platform=android", "/v1/build/distros?platform=android",
                  "/v1/build/parameters?distro=alpha", "/v1/build/theme?distro=alpha",
                  "/v1/build/msa-certs?bundle_id=com.mivra.demo.alpha", "/icons/alpha.png",
                  "/v1/build/parameters?distro=beta", "/v1/build/theme?distro=beta",
                  "/icons/beta.png", "/v1/build/parameters?distro=gamma",
                  "/v1/build/theme?distro=gamma"));
  // The icon downloads share the connection with the API calls.
  EXPECT_EQ(connections.size(), 1u);
}

TEST_F(DataProviderTest, AllDistrosStartFromAnEmptyDirectory) {
  // Leftovers of a distro and a certificate that the sample game does not have; both count as
  // build data and may be removed.
  Write("data/android/old/distro.json", "{}");
  Write("data/android/stale.cert.pem", "old");
  ASSERT_TRUE(RunSetup({}).ok());
  EXPECT_FALSE(Exists("data/android/old"));
  EXPECT_FALSE(Exists("data/android/stale.cert.pem"));
  EXPECT_TRUE(Exists("data/android/gamma/distro.json"));
}

TEST_F(DataProviderTest, AllDistrosEmptyOnlyAFolderOfBuildData) {
  // Everything init writes, also left from a distro the service dropped, goes.
  for (const std::string file : {"1001.jks", "signing_key.json", "x.cert.pem", "old/distro.json",
                                 "old/game_icon.png", "half/game_icon.png"}) {
    // "half" has an icon but no record, as an interrupted fetch could leave it. The keystore and
    // signing record are not in the list checked below, because the fetch writes them anew.
    Write("data/android/" + file, "old");
  }
  fs::create_directories(Android("empty"));
  ASSERT_TRUE(RunSetup({}).ok());
  for (const std::string gone : {"x.cert.pem", "old", "half", "empty"}) {
    EXPECT_FALSE(fs::exists(Android(gone))) << gone;
  }

  // Anything else stops the fetch before anything is removed or asked.
  const struct {
    std::vector<std::string> files;  // in the android folder
    // The path the message must name, relative to the android folder.
    std::string foreign;
  } cases[] = {
      // A game's Gradle module: the first entry in name order is named.
      {{"build.gradle", "app/src/main/AndroidManifest.xml", "app/build.gradle"},
       "app/build.gradle"},
      {{"app/src/main/AndroidManifest.xml"}, "app/src"},
      {{"1001.jks", "signing_key.json", "zeta/distro.json", "zeta/notes.txt"}, "zeta/notes.txt"},
      // Only this game's keystore is init's: another one may be the studio's own.
      {{"alpha/distro.json", "release.jks"}, "release.jks"},
      {{"a.cert.pem", "local.properties"}, "local.properties"},
  };
  // The folder check looks two levels deep. A folder directly below "android" is opened, and a
  // folder inside that is foreign in itself, so the second case names "app/src" and not the
  // manifest further down. In the first case "app/build.gradle" sorts ahead of "app/src" and of
  // the top-level build.gradle.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.foreign);
    fs::remove_all(Android(""));
    for (const auto& file : c.files) Write("data/android/" + file, "project file " + file);
    // The tree holds names and modes only, so the contents are compared separately below.
    const auto before = Tree(data_);
    const size_t requests = service_->Requests().size();
    auto st = RunSetup({});
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(st.error().Message(), "will not delete " + data_ + "/android: it holds \"" +
                                        c.foreign +
                                        "\", which is not build data written by init; give "
                                        "--data-dir a folder of its own");
    EXPECT_EQ(Tree(data_), before);
    for (const auto& file : c.files) {
      EXPECT_EQ(Read("data/android/" + file), "project file " + file);
    }
    // An unchanged count shows that the refusal comes before the first request.
    EXPECT_EQ(service_->Requests().size(), requests);
  }

  // A link is never init's; nor is a file or link in place of the folder.
  fs::remove_all(Android(""));
  Write("elsewhere/keep.txt", "kept");
  fs::create_directories(Android(""));
  // The link has the name of a real distro, so only its being a link can be the reason for the
  // refusal.
  fs::create_directory_symlink(Path("elsewhere"), Android("alpha"));
  auto st = RunSetup({});
  ASSERT_FALSE(st.ok());
  EXPECT_THAT(st.error().Message(),
              StartsWith("will not delete " + data_ + "/android: it holds \"alpha\""));
  fs::remove_all(Android(""));
  // Now the android folder itself is the link. Emptying it would reach the files in "elsewhere",
  // so the refusal must leave both the link and its target.
  fs::create_directory_symlink(Path("elsewhere"), data_ + "/android");
  st = RunSetup({});
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().Message(), "will not delete " + data_ +
                                      "/android: it is not a folder of build data; give "
                                      "--data-dir a folder of its own");
  EXPECT_EQ(Read("elsewhere/keep.txt"), "kept");
  EXPECT_TRUE(fs::is_symlink(data_ + "/android"));
}

TEST_F(DataProviderTest, NamedDistrosReplaceOnlyTheirFolders) {
  Write("data/android/alpha/distro.json", "old");
  // Not even valid JSON: the folder of a distro that was not named is neither read nor rewritten.
  Write("data/android/beta/distro.json", "kept");
  Write("data/android/signing_key.json", "old");
  std::string out;
  ASSERT_TRUE(RunSetup({"alpha"}, &out).ok());
  EXPECT_THAT(Read("data/android/alpha/distro.json"), StartsWith("{\n  \"distro\": \"alpha\""));
  EXPECT_EQ(Read("data/android/beta/distro.json"), "kept");
  // The signing record belongs to all distros and is refreshed whichever ones are named.
  EXPECT_THAT(Read("data/android/signing_key.json"), StartsWith("{\n  \"key_alias\""));
  EXPECT_THAT(out, Not(HasSubstr("distro=beta")));
}

// A named distro's folder is emptied only when it holds init's files alone:
// with --data-dir naming a project, "--distros app" must not take the
// project's "android/app" module.
TEST_F(DataProviderTest, NamedDistrosEmptyOnlyAFolderOfBuildData) {
  const struct {
    std::vector<std::string> files;  // in the android folder
    std::string name;
    // Paths in these messages are relative to the distro's own folder, so the first case says
    // "build.gradle" and not "app/build.gradle". The two-level look starts there as well, which is
    // why the second case names "src/main". In the last case a plain file called "alpha" stands
    // where the folder should be.
    std::string error;  // after "will not delete <data>/android/<name>: "
  } cases[] = {
      {{"app/src/main/AndroidManifest.xml", "app/build.gradle"},
       "app",
       "it holds \"build.gradle\", which is not build data written by init; give --data-dir a "
       "folder of its own"},
      {{"app/src/main/AndroidManifest.xml"},
       "app",
       "it holds \"src/main\", which is not build data written by init; give --data-dir a "
       "folder of its own"},
      {{"alpha/distro.json", "alpha/notes.txt"},
       "alpha",
       "it holds \"notes.txt\", which is not build data written by init; give --data-dir a "
       "folder of its own"},
      {{"alpha"}, "alpha", "it is not a folder of build data; give --data-dir a folder of its own"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.files.front());
    fs::remove_all(Android(""));
    for (const auto& file : c.files) Write("data/android/" + file, "project file " + file);
    const auto before = Tree(data_);
    const size_t requests = service_->Requests().size();
    auto st = RunSetup({c.name});
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(st.error().Message(),
              "will not delete " + data_ + "/android/" + c.name + ": " + c.error);
    EXPECT_EQ(Tree(data_), before);
    // The named folders are checked before the service is asked, as in a fetch of all distros.
    EXPECT_EQ(service_->Requests().size(), requests);
  }
  // A link in place of the folder is not init's either; what it points at stays.
  fs::remove_all(Android(""));
  Write("elsewhere/keep.txt", "kept");
  fs::create_directories(Android(""));
  fs::create_directory_symlink(Path("elsewhere"), Android("alpha"));
  auto st = RunSetup({"alpha"});
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().Message(), "will not delete " + data_ +
                                      "/android/alpha: it is not a folder of build data; give "
                                      "--data-dir a folder of its own");
  EXPECT_EQ(Read("elsewhere/keep.txt"), "kept");
}

TEST_F(DataProviderTest, UnknownDistroStopsAfterTheEarlierOnes) {
  // Whether a name is known is decided when its turn comes. So alpha is complete on disk before
  // "nope" fails, and beta, named after it, is not started.
  auto st = RunSetup({"alpha", "nope", "beta"});
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().Message(), "unknown distro nope");
  EXPECT_TRUE(Exists("data/android/alpha/distro.json"));
  EXPECT_FALSE(Exists("data/android/beta"));
}

TEST_F(DataProviderTest, BadNamesAreRefusedBeforeAnythingIsTouched) {
  Write("data/android/alpha/distro.json", "kept");
  Write("data/keep.txt", "kept");
  for (const std::string name : {"..", ".", "", "a/b", "a\\b", "../data"}) {
    // The valid "alpha" stands first on purpose. The form of every name is checked before any work
    // begins, so even alpha's old record must survive.
    auto st = RunSetup({"alpha", name});
    ASSERT_FALSE(st.ok()) << name;
    EXPECT_THAT(st.error().Message(), StartsWith("invalid distro name ")) << name;
    EXPECT_THAT(st.error().Message(), HasSubstr(": not a single path component")) << name;
  }
  EXPECT_EQ(Read("data/android/alpha/distro.json"), "kept");
  EXPECT_EQ(Read("data/keep.txt"), "kept");
  // The names are refused without asking the service at all.
  EXPECT_TRUE(service_->Requests().empty());
}

TEST_F(DataProviderTest, ServiceDistroWithAPathNameIsRefused) {
  // Here the name comes from the service's list and not from the caller, so it can be checked only
  // after the first requests. Used as a path below data/android it would lead to data/escape.
  service_->MutableGame().distros = {{.name = "../escape",
                                      .domains = Strings{"sdk"},
                                      .parameters = {{"sdk_android_version", "1"}}}};
  // The tests that change the game call Serve() afterwards, before the fetch, so that the service
  // answers with the changed game.
  service_->Serve();
  Write("data/escape/keep.txt", "kept");
  auto st = RunSetup({});
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().Message(), "invalid distro name \"../escape\": not a single path component");
  EXPECT_EQ(Tree(Path("data/escape")), (std::map<std::string, int>{{"keep.txt", 0644}}));
  // The name is refused before it goes into a request for parameters or a theme.
  for (const auto& r : service_->Requests()) {
    EXPECT_THAT(r["path"].get<std::string>(), Not(HasSubstr("escape")));
  }
}

TEST_F(DataProviderTest, MsaCertificateFailuresOnlyWarn) {
  // The trace id travels in a header, not in the body, and must still reach the printed warning.
  service_->Fail("/v1/build/msa-certs?bundle_id=com.mivra.demo.alpha", 500,
                 R"({"error":"internal","message":"cert store down"})", {{"x-trace-id", "t-9"}});
  std::string out;
  ASSERT_TRUE(RunSetup({"alpha"}, &out).ok());
  EXPECT_THAT(out,
              HasSubstr("download MSA Cert, distro = alpha, bundle_id = com.mivra.demo.alpha\n"
                        "warning: ErrorCode: internal, Message: cert store down, TraceId: t-9\n"));
  // The distro is completed in spite of the failed certificate request.
  EXPECT_TRUE(Exists("data/android/alpha/distro.json"));
  EXPECT_FALSE(Exists("data/android/com.mivra.demo.alpha.cert.pem"));
}

TEST_F(DataProviderTest, CertificateBundleIdWithSeparatorIsRefused) {
  // The certificates are handled in the order of the reply: "ok" is written, the second id is
  // refused, and that ends the loop, so "late" is not written. The fetch as a whole still succeeds
  // with a warning.
  service_->Fail("/v1/build/msa-certs?bundle_id=com.mivra.demo.alpha", 200,
                 R"({"msa_certs":[{"bundle_id":"ok","cert_pem":"A"},
                                  {"bundle_id":"../../evil","cert_pem":"B"},
                                  {"bundle_id":"late","cert_pem":"C"}]})");
  std::string out;
  ASSERT_TRUE(RunSetup({"alpha"}, &out).ok());
  EXPECT_THAT(out,
              HasSubstr("warning: invalid bundle id \"../../evil\": contains a path separator\n"));
  EXPECT_EQ(Read("data/android/ok.cert.pem"), "A");
  EXPECT_FALSE(Exists("data/android/late.cert.pem"));
  // From data/android the id "../../evil" leads to the test's root folder; the next line also
  // rules out the data directory.
  EXPECT_FALSE(Exists("evil.cert.pem"));
  EXPECT_FALSE(Exists("data/evil.cert.pem"));
}

TEST_F(DataProviderTest, NVSFailureNamesTheDistroAndKeepsTheCause) {
  auto& beta = service_->MutableGame().distros.at(1);
  // "12345" is valid JSON, but a number where an object is expected, so this tests the check of
  // the shape and not the parser.
  beta.parameters["norvex_account_nvs_app_id_tencentcloud_v2"] = "12345";
  service_->Serve();
  std::string out;
  auto st = RunSetup({"beta"}, &out);
  ASSERT_FALSE(st.ok());
  const std::string cause =
      "invalid norvex_account_nvs_app_id_tencentcloud_v2: expected a JSON object with a string "
      "android AppID";
  EXPECT_EQ(st.error().Message(), "distro beta: " + cause);
  // The distro's name is added around the original error, which stays reachable as the cause. The
  // printed line carries the cause without the prefix, since it names the distro itself.
  ASSERT_TRUE(st.error().Cause().has_value());
  EXPECT_EQ(st.error().Cause()->Message(), cause);
  EXPECT_THAT(out, HasSubstr("resolve Android NVS configuration, distro=beta\n"
                             "failed to resolve Android NVS configuration, distro=beta: " +
                             cause + "\n"));
  EXPECT_FALSE(Exists("data/android/beta"));
}

TEST_F(DataProviderTest, UnknownDomainWritesNothingForTheDistro) {
  service_->MutableGame().distros.at(0).domains = Strings{"sdk", "Sentry"};
  service_->Serve();
  auto st = RunSetup({"alpha"});
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().Message(), "the domain Sentry must be implemented");
  // The domains are checked before the distro's folder is created.
  EXPECT_FALSE(Exists("data/android/alpha"));
}

TEST_F(DataProviderTest, IconDownloadFailureWritesNoRecord) {
  service_->MutableGame().distros.at(0).icon = false;
  service_->Serve();
  // The list of distros is replaced by one whose icon address points at port 1 of the local
  // machine, where the connection is expected to fail.
  service_->Fail("/v1/build/distros?platform=android", 200,
                 R"({"distros":[{"distro":"alpha","domains":["sdk"],
                                 "game_icon_url":"https://127.0.0.1:1/icon.png"}]})");
  auto st = RunSetup({"alpha"});
  ASSERT_FALSE(st.ok());
  EXPECT_THAT(st.error().Message(), StartsWith("Get \"https://127.0.0.1:1/icon.png\": "));
  // The icon is fetched before the record is written, so a record on disk does not name an icon
  // that failed to download.
  EXPECT_FALSE(Exists("data/android/alpha/distro.json"));
}

TEST_F(DataProviderTest, ServiceErrorsComeBackUnchanged) {
  // The signing key is the first thing asked for, so the fetch ends before a file is written.
  service_->Fail("/v1/build/signing-key?platform=android", 401,
                 R"({"error":"unauthorized","message":"bad build key"})", {{"x-trace-id", "t-1"}});
  auto st = RunSetup({});
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().Message(), "ErrorCode: unauthorized, Message: bad build key, TraceId: t-1");
  // The error keeps its type, so callers can read the service's reply from it instead of parsing
  // the message.
  ASSERT_NE(st.error().As<http::ErrorResponse>(), nullptr);
  EXPECT_FALSE(Exists("data/android/1001.jks"));
}

TEST_F(DataProviderTest, GameIdThatIsNoPlainNameIsRefused) {
  config::Config cfg = Profile();
  // The game id becomes the keystore's file name, so this one would put the file in data instead
  // of data/android. Creating the provider still succeeds, as the id is checked in Setup.
  cfg.GameId = "../1001";
  test::StringStream printed;
  auto provider = NewDataProvider(data_, cfg, service_->Connector(), printed);
  ASSERT_TRUE(provider.ok());
  auto st = provider->Setup({"alpha"});
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().Message(), "invalid game id \"../1001\": not a single path component");
  EXPECT_FALSE(Exists("data/1001.jks"));
}

TEST_F(DataProviderTest, FolderThatCannotBeRemovedStopsTheFetch) {
  Write("data/android/alpha/distro.json", "old");
  // Declared outside the block so that the result outlives the lock.
  Status st = Ok();
  {
    // Removing alpha needs write access to its parent, hence the lock on the android folder. The
    // block ends the lock before the checks and the clean-up of the temporary folder.
    const test::UnwritableFolder locked(Android(""));
    // Some environments cannot make a folder unwritable; there the test would prove nothing, so it
    // is skipped.
    if (!locked.failure().empty()) GTEST_SKIP() << locked.failure();
    st = RunSetup({"alpha"});
  }
  ASSERT_FALSE(st.ok());
  EXPECT_THAT(st.error().Message(),
              StartsWith("failed to delete distro alpha, reason: remove " + Android("alpha")));
  // Read-only binds other users; an immutable folder binds root too.
  EXPECT_TRUE(st.error().Is(std::errc::permission_denied) ||
              st.error().Is(std::errc::operation_not_permitted));
  // The service is asked first (nothing is removed before both answers
  // arrived); the failed removal stops the fetch before anything is written.
  EXPECT_FALSE(Exists("data/android/1001.jks"));
  EXPECT_FALSE(Exists("data/android/signing_key.json"));
}

TEST(GetSortedParametersTest, KeepsOnlyTheDistrosVersionKeys) {
  // The weixin key is dropped because its domain is not listed, and "sdk_android_versions" because
  // it begins like a version key but matches no listed domain. "other" is no version key and
  // passes through. "game" is a known domain, yet has no key of its own here.
  const base::StringMap parameters = {{"sdk_android_version", "1"},
                                      {"sdk_android_version_qq", "2"},
                                      {"sdk_android_version_weixin", "3"},
                                      {"sdk_android_versions", "4"},
                                      {"other", "5"}};
  auto kept = getSortedParameters({"sdk", "qq", "game"}, parameters);
  ASSERT_TRUE(kept.ok());
  EXPECT_EQ(*kept,
            (base::StringMap{
                {"sdk_android_version", "1"}, {"sdk_android_version_qq", "2"}, {"other", "5"}}));
  // An unknown domain is an error even though no parameter refers to it.
  auto unknown = getSortedParameters({"nope"}, parameters);
  ASSERT_FALSE(unknown.ok());
  EXPECT_EQ(unknown.error().Message(), "the domain nope must be implemented");
}

// The readers and clean work on a directory without any service.
class DataDirectoryTest : public test::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    // The address is only a placeholder for a complete profile: the tests on this fixture read
    // local files and do not call Setup.
    auto provider = NewDataProvider(Path("data"), {"1001", "key", "https://127.0.0.1:1"},
                                    http::DefaultConnector(), out_);
    printed_ = out_.Text();
    ASSERT_TRUE(provider.ok());
    provider_.emplace(std::move(provider).value());
  }
  // The folder and the name inside the record are separate arguments, so a test can make them
  // differ.
  void WriteDistro(const std::string& folder, const std::string& name) {
    Write("data/android/" + folder + "/distro.json", R"({"distro":")" + name + R"("})");
  }
  // The names seen are returned on failure too, which lets a test check how far the visit got
  // before the error.
  std::vector<std::string> Visit(const std::vector<std::string>& names, Status* st) {
    std::vector<std::string> seen;
    *st = provider_->IterateDistro(names, [&](const Distro& d) -> Status {
      seen.push_back(d.DistroName);
      return Ok();
    });
    return seen;
  }
  test::StringStream out_;
  std::string printed_;
  std::optional<DataProvider> provider_;
};

TEST_F(DataDirectoryTest, ConstructionPrintsTheDataDirectoryAndCreatesNothing) {
  EXPECT_EQ(printed_,
            "Mivra CLI is using the following directory for data: " + Path("data") + "\n");
  // The provider works in the "android" folder below the directory it was given, while the printed
  // line shows the given one.
  EXPECT_EQ(provider_->GetDataDir(), Path("data") + "/android");
  EXPECT_FALSE(Exists("data"));
}

TEST_F(DataDirectoryTest, IncompleteProfileFailsWithoutPrinting) {
  test::StringStream printed;
  auto provider =
      NewDataProvider(Path("data"), {"1001", "", "https://x"}, http::DefaultConnector(), printed);
  // The profile is checked before the line about the data directory is printed.
  EXPECT_EQ(printed.Text(), "");
  ASSERT_FALSE(provider.ok());
  EXPECT_EQ(provider.error().Message(), "the password not be empty.");
}

TEST_F(DataDirectoryTest, IterateVisitsFoldersInNameOrderOrTheGivenOrder) {
  WriteDistro("gamma", "gamma");
  WriteDistro("alpha", "alpha");
  WriteDistro("beta", "renamed");  // the record's own name is what callers get
  Write("data/android/signing_key.json", "{}");
  Write("data/android/1001.jks", "x");
  Status st;
  // The order follows the folders, not the records: sorted by its own name, "renamed" would come
  // after "gamma". The two plain files beside the folders are passed over.
  EXPECT_THAT(Visit({}, &st), ElementsAre("alpha", "renamed", "gamma"));
  EXPECT_TRUE(st.ok());
  EXPECT_THAT(Visit({"gamma", "alpha"}, &st), ElementsAre("gamma", "alpha"));
  EXPECT_TRUE(st.ok());
}

TEST_F(DataDirectoryTest, IterateWithOnlyTopLevelFilesCallsNothing) {
  Write("data/android/signing_key.json", "{}");
  Write("data/android/a.cert.pem", "x");
  Status st;
  // A folder without distros is a valid, empty result. Only a missing android folder is an error,
  // as the next test shows.
  EXPECT_TRUE(Visit({}, &st).empty());
  EXPECT_TRUE(st.ok());
}

TEST_F(DataDirectoryTest, IterateErrors) {
  Status st;
  Visit({}, &st);
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().Message(), "open " + Path("data/android") + ": no such file or directory");

  WriteDistro("alpha", "alpha");
  Write("data/android/broken/distro.json", "{not json");
  // The visit ends at the first failure. "missing" comes before "broken", so the error is "not
  // found" and not one about JSON.
  EXPECT_THAT(Visit({"alpha", "missing", "broken"}, &st), ElementsAre("alpha"));
  ASSERT_FALSE(st.ok());
  EXPECT_TRUE(st.error().IsNotFound());
  EXPECT_THAT(Visit({"broken"}, &st), ElementsAre());
  EXPECT_THAT(st.error().Message(), StartsWith("invalid JSON: "));
  EXPECT_THAT(Visit({".."}, &st), ElementsAre());
  EXPECT_EQ(st.error().Message(), "invalid distro name \"..\": not a single path component");

  WriteDistro("beta", "beta");
  int calls = 0;
  // The folders are now alpha, beta and broken. The callback's error on alpha ends the visit and
  // comes back unchanged, and "broken" causes no JSON error, because each record is read only when
  // its turn comes.
  st = provider_->IterateDistro({}, [&](const Distro&) -> Status {
    ++calls;
    return Error("stop here");
  });
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(st.error().Message(), "stop here");
}

TEST_F(DataDirectoryTest, HandMadeRecordsReadLeniently) {
  // Absent fields keep their defaults and the unknown "extra" is ignored, so a short record
  // written by hand is enough.
  Write("data/android/x/distro.json",
        R"({"distro":"x","domains":["sdk"],"parameters":{"a":"b"},"extra":{"k":[1]}})");
  Distro seen;
  ASSERT_TRUE(provider_
                  ->IterateDistro({"x"},
                                  [&](const Distro& d) -> Status {
                                    // Copied out of the callback so that the checks can run after
                                    // the visit.
                                    seen = d;
                                    return Ok();
                                  })
                  .ok());
  EXPECT_EQ(seen.DistroName, "x");
  EXPECT_FALSE(seen.Theme.has_value());
  EXPECT_EQ(seen.Parameters, (base::StringMap{{"a", "b"}}));
  // Lenient reading covers absent and unknown fields, not wrong types: a lone string is not taken
  // as a list of one.
  Write("data/android/y/distro.json", R"({"distro":"y","domains":"sdk"})");
  Status st;
  Visit({"y"}, &st);
  EXPECT_EQ(st.error().Message(),
            "json: cannot read string value of \"domains\" as array of strings");
}

TEST_F(DataDirectoryTest, SigningKeyIsReadFromItsRecord) {
  // Before any fetch there is no record, and the error can be recognised as "not found".
  auto missing = provider_->GetSigningKey();
  ASSERT_FALSE(missing.ok());
  EXPECT_TRUE(missing.error().IsNotFound());
  // The unknown field "more" is ignored here as well. No keystore file is written in this test, so
  // reading the record does not require one.
  Write("data/android/signing_key.json",
        R"({"key_alias":"a","keystore":"1001.jks","password":"p","more":1})");
  auto key = provider_->GetSigningKey();
  ASSERT_TRUE(key.ok());
  EXPECT_EQ(key->KeyAlias, "a");
  EXPECT_EQ(key->Keystore, "1001.jks");
  EXPECT_EQ(key->Password, "p");
}

}  // namespace
}  // namespace mivra::core::android::provider
