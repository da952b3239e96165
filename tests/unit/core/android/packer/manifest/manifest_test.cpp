/*
 * Runs NewAndroidManifest against a real project folder. It points the icon at the SDK's launcher
 * icon and saves that; given a usable universal link, it then reads the keystore's fingerprint,
 * checks the host's assetlinks.json and adds an App Link filter to the launcher activity. A broken
 * manifest, an unusable keystore or a failed write ends the run with an error, while a failed
 * asset links check is only printed. Because of this order the icon edit is already on disk when a
 * later step fails. The last tests call the activity lookup and the link check directly.
 */
#include "core/android/packer/manifest/manifest.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

#include "core/base/strings.hpp"
#include "core/platform/process.hpp"
#include "manifest_fixture.hpp"
#include "support/fake_web.hpp"

namespace mivra::core::android::packer::manifest {
namespace {

using test::FakeWeb;

// Has to equal the package name that ProjectTest::Open passes on, or no asset links statement
// built from it would match.
constexpr char kBundleId[] = "com.example.game";
constexpr char kAssetLinksPath[] = "/.well-known/assetlinks.json";

FakeWeb::Route Answer(int status, std::string body) {
  FakeWeb::Route route;
  route.status = status;
  route.body = std::move(body);
  return route;
}

// Builds a list with one statement. Both arguments are pasted in without JSON escaping, so they
// must not contain quotes or backslashes.
std::string AssetLinks(const std::string& package, const std::string& fingerprint) {
  return R"([{"relation":["delegate_permission/common.handle_all_urls"],"target":{"namespace":"android_app","package_name":")" +
         package + R"(","sha256_cert_fingerprints":[")" + fingerprint + R"("]}}])";
}

// A project with a real PKCS#12 keystore in MivraSDK/ and an in-process host
// for the universal link (also answering as localhost).
class ManifestTest : public ProjectTest {
 protected:
  void SetUp() override {
    ProjectTest::SetUp();
    if (!test::OnPath("openssl"))
      GTEST_FAIL() << "the openssl command is not installed (scripts/install-deps installs it)";
  }
  // The universal link's host.
  FakeWeb& Server() { return web_; }

  // Hides the inherited Open so that the tests reach the fake host's connector instead of the
  // default one.
  Result<AndroidManifest> Open(const base::StringMap& parameters, std::string& printed,
                               const std::string& password = "store pass") {
    return ProjectTest::Open(parameters, printed, password, web_.Connector());
  }

  // Makes MivraSDK/game.p12 and gives back its certificate's fingerprint.
  std::string MakeKeystore() {
    // The folder, the file name and the password match what Open passes by default. Each call
    // makes a new key, so the fingerprint changes with it and the asset links must be built from
    // the value returned last.
    test::RunOptions options;
    options.cwd = dir_;
    const auto r = test::RunCommand({"bash", "-c",
                                     "set -e; mkdir -p MivraSDK; cd MivraSDK;"
                                     "openssl req -x509 -newkey ec -pkeyopt "
                                     "ec_paramgen_curve:P-256 -nodes -keyout key.pem -out cert.pem "
                                     "-days 30 -subj '/CN=Game' 2>/dev/null;"
                                     "openssl pkcs12 -export -inkey key.pem -in cert.pem -out "
                                     "game.p12 -passout 'pass:store pass';"
                                     "openssl x509 -in cert.pem -noout -fingerprint -sha256 | cut "
                                     "-d= -f2; rm key.pem cert.pem"},
                                    options);
    EXPECT_EQ(r.status, 0) << r.err;
    return std::string(base::TrimSpace(r.out));
  }

  std::string Link(const FakeWeb& server, const std::string& rest = "/open") {
    return server.BaseUrl() + rest;
  }
  static std::string Host(const FakeWeb& server) { return server.BaseUrl().substr(8); }

  // A lambda called on the spot, because the second origin can only be added once the object
  // exists.
  FakeWeb web_ = [] {
    FakeWeb web("https://127.0.0.1:8443");
    web.AddOrigin("https://localhost:8443");
    return web;
  }();
};

// The parameters hold something, but no universal link, so the icon is the only edit and nothing
// is printed. Comparing the whole file also pins the indentation.
TEST_F(ManifestTest, PointsTheIconAndReindentsARealManifest) {
  WriteManifest(Fixture("game_manifest.xml"));
  std::string printed;
  auto manifest = Open({{"other", "x"}}, printed);
  ASSERT_TRUE(manifest.ok()) << manifest.error().Message();
  EXPECT_EQ(Manifest(), Fixture("game_manifest_icon.xml"));
  EXPECT_EQ(printed, "");
  EXPECT_EQ(manifest->filepath, "app/src/main/AndroidManifest.xml");
  EXPECT_EQ(manifest->packageName, kBundleId);
  EXPECT_EQ(manifest->Keystore, "game.p12");
  EXPECT_EQ(manifest->KeystoreAlias, "game");
}

// The icon attribute is changed where it stands, or added after the others when it is missing.
// roundIcon is changed only where it already exists; the first case must not gain one.
TEST_F(ManifestTest, IconAttributes) {
  struct Case {
    std::string application, expected;
  };
  const std::vector<Case> cases = {
      {R"(<application android:label="x"/>)",
       R"(<application android:label="x" android:icon="@mipmap/mivrasdk_ic_launcher"/>)"},
      {R"(<application android:roundIcon="@mipmap/r" android:label="x" android:icon="@drawable/i"/>)",
       R"(<application android:roundIcon="@mipmap/mivrasdk_ic_launcher" android:label="x" android:icon="@mipmap/mivrasdk_ic_launcher"/>)"},
      {R"(<application android:icon="@mipmap/mivrasdk_ic_launcher"/>)",
       R"(<application android:icon="@mipmap/mivrasdk_ic_launcher"/>)"},
  };
  for (const auto& c : cases) {
    // Four blanks of indentation and no final line break go in, two blanks and a line break come
    // out. The third case shows that the file is laid out anew even when the icon was already
    // right.
    WriteManifest("<manifest>\n    " + c.application + "\n</manifest>");
    std::string printed;
    auto manifest = Open({}, printed);
    ASSERT_TRUE(manifest.ok()) << manifest.error().Message();
    EXPECT_EQ(Manifest(), "<manifest>\n  " + c.expected + "\n</manifest>\n");
  }
}

TEST_F(ManifestTest, LinksThatAreMissingEmptyOrWithoutSchemeOnlyGetTheIcon) {
  // No keystore exists: computing a fingerprint would fail the run.
  FakeWeb& server = Server();
  // The route answers every path, so the empty request list at the end proves that the host was
  // never asked.
  server.SetRoute("*", Answer(200, AssetLinks(kBundleId, "00")));
  const std::vector<base::StringMap> cases = {
      {},
      {{"game_universal_link", ""}},
      {{"game_universal_link", Host(server) + "/open"}},
      {{"game_universal_link", "https:///open"}},
  };
  for (const auto& parameters : cases) {
    WriteManifest(Fixture("game_manifest.xml"));
    std::string printed;
    auto manifest = Open(parameters, printed);
    ASSERT_TRUE(manifest.ok()) << manifest.error().Message();
    EXPECT_EQ(Manifest(), Fixture("game_manifest_icon.xml"));
    EXPECT_EQ(printed, "");
  }
  EXPECT_TRUE(server.Requests().empty());
}

TEST_F(ManifestTest, AddsTheAppLinkOnceAfterCheckingTheAssetLinks) {
  const std::string fingerprint = MakeKeystore();
  FakeWeb& server = Server();
  // A statement for another package comes first; ours has the fingerprint in
  // lower case and keys in another letter case.
  server.SetRoute(
      kAssetLinksPath,
      Answer(200, R"([{"target":{"package_name":"com.other","sha256_cert_fingerprints":[")" +
                      fingerprint +
                      R"("]}},{"Relation":["x"],"TARGET":{"Package_Name":"com.example.game",)"
                      R"("SHA256_Cert_Fingerprints":["AA:BB",")" +
                      base::ToLower(fingerprint) + R"("]},"extra":1}])"));
  // The query and the fragment belong to the link as given, and the success line repeats it with
  // both.
  const std::string link = Link(server, "/open?campaign=1#top");
  // The fixture has the marker HOST where the address of the fake host, with its port, has to
  // appear.
  const std::string expected =
      base::ReplaceAll(Fixture("game_manifest_applink.xml"), "HOST", Host(server));

  WriteManifest(Fixture("game_manifest.xml"));
  std::string printed;
  auto manifest = Open({{"game_universal_link", link}}, printed);
  ASSERT_TRUE(manifest.ok()) << manifest.error().Message();
  EXPECT_EQ(Manifest(), expected);
  EXPECT_EQ(printed,
            "Private Key Type: ECPrivateKey\nfinish to added App Link for: " + link + "\n");
  ASSERT_EQ(server.Requests().size(), 1u);
  // The file is fetched from its fixed place on the host, whatever path the link has.
  EXPECT_EQ(server.Requests()[0]["path"], kAssetLinksPath);

  // A second run finds the filter and adds nothing.
  manifest = Open({{"game_universal_link", link}}, printed);
  ASSERT_TRUE(manifest.ok()) << manifest.error().Message();
  // The expected text is the same as after the first run, so neither a second filter nor a change
  // of layout may appear.
  EXPECT_EQ(Manifest(), expected);
  EXPECT_EQ(printed, "Private Key Type: ECPrivateKey\n");
  // The count runs on from the first round: the check is made again before the existing filter is
  // found, which takes it from 1 to 2.
  EXPECT_EQ(server.Requests().size(), 2u);

  // With the host gone, the check fails loudly but the filter stays.
  server.SetRoute(kAssetLinksPath, Answer(404, "gone"));
  // The run still succeeds, and the filter added earlier is not taken out.
  manifest = Open({{"game_universal_link", link}}, printed);
  ASSERT_TRUE(manifest.ok()) << manifest.error().Message();
  EXPECT_EQ(Manifest(), expected);
  EXPECT_EQ(printed,
            "Private Key Type: ECPrivateKey\n"
            "failed to validate assetlinks.json: failed to fetch assetlinks.json: unexpected "
            "status code: 404 "
            "Not Found\n");
}

TEST_F(ManifestTest, AssetLinksFailuresLeaveOnlyTheIconEdit) {
  const std::string fingerprint = MakeKeystore();
  FakeWeb& server = Server();
  const std::string no_match =
      "assetlinks.json validation failed: packageName or sha256_cert_fingerprints does not match";
  // Package names are compared with their letter case, so com.example.Game does not match, whereas
  // fingerprints may differ in case. substr(3) drops the first pair and its colon, leaving 92 of
  // 95 characters: a partial fingerprint is no match. An empty list parses well but has no
  // statement that could match.
  const std::vector<std::pair<FakeWeb::Route, std::string>> cases = {
      {Answer(404, "missing"),
       "failed to fetch assetlinks.json: unexpected status code: 404 Not Found"},
      {Answer(200, R"({"target":{"package_name":"com.example.game"}})"),
       "failed to parse assetlinks.json: json: cannot read object as an array of statements"},
      {Answer(200, "[{"), "failed to parse assetlinks.json: invalid JSON"},
      {Answer(200, R"([{"target":{"package_name":1}}])"),
       "failed to parse assetlinks.json: json: cannot read number value of \"package_name\" as "
       "string"},
      {Answer(200, AssetLinks("com.example.other", fingerprint)), no_match},
      {Answer(200, AssetLinks("com.example.Game", fingerprint)), no_match},
      {Answer(200, AssetLinks(kBundleId, fingerprint.substr(3))), no_match},
      {Answer(200, "[]"), no_match},
  };
  for (const auto& [route, cause] : cases) {
    server.SetRoute(kAssetLinksPath, route);
    // The round before left its icon edit behind, so every case begins again from the untouched
    // manifest.
    WriteManifest(Fixture("game_manifest.xml"));
    std::string printed;
    auto manifest = Open({{"game_universal_link", Link(server)}}, printed);
    ASSERT_TRUE(manifest.ok()) << manifest.error().Message();
    EXPECT_EQ(Manifest(), Fixture("game_manifest_icon.xml")) << cause;
    const std::string line =
        "Private Key Type: ECPrivateKey\nfailed to validate assetlinks.json: " + cause;
    // Only the beginning is compared, which leaves room for details after the cause, as with
    // "invalid JSON"; the next check makes sure that the output still ends its line.
    EXPECT_EQ(printed.substr(0, line.size()), line);
    EXPECT_EQ(printed.back(), '\n');
  }

  // An unreachable host is reported the same way.
  WriteManifest(Fixture("game_manifest.xml"));
  std::string printed;
  // This address is not one of the fake host's two origins. What follows the common prefix depends
  // on how the connection failed and is not compared.
  auto manifest = Open({{"game_universal_link", "https://127.0.0.1:1/open"}}, printed);
  ASSERT_TRUE(manifest.ok()) << manifest.error().Message();
  EXPECT_EQ(Manifest(), Fixture("game_manifest_icon.xml"));
  const std::string line =
      "Private Key Type: ECPrivateKey\nfailed to validate assetlinks.json: failed to fetch "
      "assetlinks.json: "
      "failed to fetch content: ";
  EXPECT_EQ(printed.substr(0, line.size()), line);
}

TEST_F(ManifestTest, ExistingDataElementsDecideWhetherAFilterIsAdded) {
  const std::string fingerprint = MakeKeystore();
  FakeWeb& server = Server();
  server.SetRoute(kAssetLinksPath, Answer(200, AssetLinks(kBundleId, fingerprint)));
  const std::string host = Host(server);
  const std::string localhost = "localhost:" + host.substr(host.find(':') + 1);
  struct Case {
    std::string link;
    std::string existing_data;
    std::string added_data;  // empty: no filter added
  };
  // A data element counts as the same link only if scheme, host and path all agree. The path works
  // both ways: a link without one is not covered by a filter for /x, nor a link to /open by a
  // filter without a path. The order of the attributes does not matter, and the link's path is
  // decoded first, so /a%20b equals "/a b".
  const std::vector<Case> cases = {
      // Any filter of the launcher activity counts, even one without VIEW.
      {"https://" + host, R"(<data android:scheme="https" android:host=")" + host + R"("/>)", ""},
      {"https://" + host,
       R"(<data android:scheme="https" android:host=")" + host + R"(" android:path="/x"/>)",
       R"(<data android:scheme="https" android:host=")" + host + R"("/>)"},
      {"https://" + host + "/open",
       R"(<data android:host=")" + host + R"(" android:scheme="https" android:path="/open"/>)", ""},
      {"https://" + host + "/open",
       R"(<data android:scheme="https" android:host=")" + host + R"("/>)",
       R"(<data android:scheme="https" android:host=")" + host + R"(" android:path="/open"/>)"},
      {"https://" + host + "/a%20b",
       R"(<data android:scheme="https" android:host=")" + host + R"(" android:path="/a b"/>)", ""},
      // Hosts are compared byte for byte.
      {"https://" + localhost + "/open",
       R"(<data android:scheme="https" android:host="LOCALHOST)" + localhost.substr(9) +
           R"(" android:path="/open"/>)",
       R"(<data android:scheme="https" android:host=")" + localhost +
           R"(" android:path="/open"/>)"},
  };
  for (const auto& c : cases) {
    // The text already has the layout that the editor writes and the icon in place, so a case that
    // adds nothing must give back exactly the same bytes.
    const std::string activity =
        "<manifest>\n  <application android:icon=\"@mipmap/mivrasdk_ic_launcher\">\n"
        "    <activity android:name=\".Main\">\n"
        "      <intent-filter>\n"
        "        <action android:name=\"android.intent.action.MAIN\"/>\n"
        "        <category android:name=\"android.intent.category.LAUNCHER\"/>\n"
        "      </intent-filter>\n"
        "      <intent-filter>\n"
        "        " +
        c.existing_data +
        "\n"
        "      </intent-filter>\n";
    const std::string end = "    </activity>\n  </application>\n</manifest>\n";
    WriteManifest(activity + end);
    std::string printed;
    auto manifest = Open({{"game_universal_link", c.link}}, printed);
    ASSERT_TRUE(manifest.ok()) << manifest.error().Message();
    if (c.added_data.empty()) {
      EXPECT_EQ(Manifest(), activity + end) << c.link;
      EXPECT_EQ(printed, "Private Key Type: ECPrivateKey\n");
    } else {
      // The new filter goes in after the activity's existing filters, which stay as they were. The
      // path attribute is there only if the link has a path.
      EXPECT_EQ(Manifest(),
                activity +
                    "      <intent-filter android:autoVerify=\"true\">\n"
                    "        <action android:name=\"android.intent.action.VIEW\"/>\n"
                    "        <category android:name=\"android.intent.category.DEFAULT\"/>\n"
                    "        <category android:name=\"android.intent.category.BROWSABLE\"/>\n"
                    "        " +
                    c.added_data +
                    "\n"
                    "      </intent-filter>\n" +
                    end)
          << c.link;
      EXPECT_EQ(printed,
                "Private Key Type: ECPrivateKey\nfinish to added App Link for: " + c.link + "\n");
    }
  }
}

// Only the first category of a filter is looked at. Here that is DEFAULT, so the activity does not
// count as the launcher although LAUNCHER follows.
TEST_F(ManifestTest, WithoutALauncherActivityTheAppLinkIsSkipped) {
  const std::string fingerprint = MakeKeystore();
  FakeWeb& server = Server();
  server.SetRoute(kAssetLinksPath, Answer(200, AssetLinks(kBundleId, fingerprint)));
  const std::string manifest_text =
      "<manifest>\n  <application android:icon=\"@mipmap/mivrasdk_ic_launcher\">\n"
      "    <activity android:name=\".Main\">\n"
      "      <intent-filter>\n"
      "        <action android:name=\"android.intent.action.MAIN\"/>\n"
      "        <category android:name=\"android.intent.category.DEFAULT\"/>\n"
      "        <category android:name=\"android.intent.category.LAUNCHER\"/>\n"
      "      </intent-filter>\n"
      "    </activity>\n  </application>\n</manifest>\n";
  WriteManifest(manifest_text);
  std::string printed;
  auto manifest = Open({{"game_universal_link", Link(server)}}, printed);
  // Having nowhere to put the filter is not an error: the run succeeds and prints the reason after
  // the key type.
  ASSERT_TRUE(manifest.ok()) << manifest.error().Message();
  EXPECT_EQ(Manifest(), manifest_text);
  EXPECT_EQ(printed,
            "Private Key Type: ECPrivateKey\nno launcher activity found, skipped App Link for: " +
                Link(server) + "\n");
}

TEST_F(ManifestTest, KeystoreErrorsEndTheRunAfterTheIconEdit) {
  FakeWeb& server = Server();
  server.SetRoute(kAssetLinksPath, Answer(200, AssetLinks(kBundleId, "00")));
  const std::string link = Link(server);
  struct Case {
    bool make_keystore;
    std::string password;
    std::string error;
  };
  // The order matters: the first case needs the keystore to be absent, and the file made for the
  // second stays in the folder from then on.
  const std::vector<Case> cases = {
      {false, "store pass",
       "failed to get SHA256 fingerprint: failed to read PKCS#12 file: open MivraSDK/game.p12: no "
       "such file or "
       "directory"},
      {true, "", "failed to get SHA256 fingerprint: filepath and password cannot be empty"},
      {true, "wrong",
       "failed to get SHA256 fingerprint: failed to parse PKCS#12 file: wrong password or "
       "corrupted store: "
       "integrity check failed"},
  };
  for (const auto& c : cases) {
    if (c.make_keystore) MakeKeystore();
    WriteManifest(Fixture("game_manifest.xml"));
    std::string printed;
    auto manifest = Open({{"game_universal_link", link}}, printed, c.password);
    ASSERT_FALSE(manifest.ok());
    EXPECT_EQ(manifest.error().Message(), c.error);
    // The icon edit was saved before the keystore was opened, so it stays although the run failed.
    EXPECT_EQ(Manifest(), Fixture("game_manifest_icon.xml"));
    EXPECT_EQ(printed, "");
  }
  // The fingerprint is needed first, so without one the host is never asked.
  EXPECT_TRUE(server.Requests().empty());
}

TEST_F(ManifestTest, BadManifestsAreRefusedAndLeftAsTheyWere) {
  struct Case {
    std::string text;
    std::string error;
  };
  // Three texts are not well-formed XML, and the error gives the line. The fourth parses but has
  // no application element; its indentation of four blanks shows that it was not rewritten either.
  const std::vector<Case> cases = {
      {"<manifest>\n  <application>\n</manifest>\n",
       "failed to read AndroidManifest.xml: app: XML syntax error on line 3: start-end tags "
       "mismatch"},
      {"<manifest>\n  <application android:label=\"&app_name;\"/>\n</manifest>\n",
       "failed to read AndroidManifest.xml: app: XML syntax error on line 2: undefined entity "
       "&app_name;"},
      {"<manifest/>\n<application/>\n",
       "failed to read AndroidManifest.xml: app: XML syntax error on line 2: more than one root "
       "element"},
      {"<manifest>\n    <uses-sdk/>\n</manifest>", "invalid manifest, missing node: application"},
  };
  for (const auto& c : cases) {
    WriteManifest(c.text);
    // Taken over the whole project, so it would also show a stray file left beside the manifest.
    const auto before = Snapshot();
    std::string printed;
    // The link is valid, which proves that a bad manifest ends the run before the keystore, which
    // does not exist here, is touched.
    auto manifest = Open({{"game_universal_link", "https://game.example.com/open"}}, printed);
    ASSERT_FALSE(manifest.ok()) << c.text;
    EXPECT_EQ(manifest.error().Message(), c.error);
    EXPECT_EQ(Snapshot(), before);
    EXPECT_EQ(printed, "");
  }

  std::filesystem::remove_all(Path("app"));
  std::string printed;
  auto manifest = Open({}, printed);
  ASSERT_FALSE(manifest.ok());
  EXPECT_EQ(manifest.error().Message(),
            "failed to read AndroidManifest.xml: app: open app/src/main/AndroidManifest.xml: no "
            "such file or "
            "directory");
  // The kind of the error survives the added text, so a caller can still tell a missing manifest
  // from a broken one.
  EXPECT_TRUE(manifest.error().IsNotFound());
}

TEST_F(ManifestTest, FailedWritesLeaveTheManifestWhole) {
  WriteManifest(Fixture("game_manifest.xml"));
  {
    // The limit is below the size of the manifest, so the write stops part of the way. It ends
    // with this block, before the keystore has to be written.
    FileSizeLimit limit(100);
    std::string printed;
    auto manifest = Open({}, printed);
    ASSERT_FALSE(manifest.ok());
    const std::string prefix =
        "failed to write AndroidManifest.xml: app/src/main/AndroidManifest.xml: write ";
    EXPECT_EQ(manifest.error().Message().substr(0, prefix.size()), prefix);
    EXPECT_NE(manifest.error().Message().find("file too large"), std::string::npos);
  }
  // The old content must be complete: neither cut off at 100 bytes nor half new.
  EXPECT_EQ(Manifest(), Fixture("game_manifest.xml"));

  // The App Link write fails after the icon edit was written.
  const std::string fingerprint = MakeKeystore();
  FakeWeb& server = Server();
  server.SetRoute(kAssetLinksPath, Answer(200, AssetLinks(kBundleId, fingerprint)));
  {
    // The limit is exactly the size of the manifest with the icon edit. That first write just
    // fits, while the text with the added filter is longer and fails.
    FileSizeLimit limit(Fixture("game_manifest_icon.xml").size());
    std::string printed;
    auto manifest = Open({{"game_universal_link", Link(server)}}, printed);
    ASSERT_FALSE(manifest.ok());
    // The error names the manifest, not the temporary file the content went to.
    const std::string prefix =
        "failed to write AndroidManifest.xml: write app/src/main/AndroidManifest.xml: ";
    EXPECT_EQ(manifest.error().Message().substr(0, prefix.size()), prefix);
    EXPECT_NE(manifest.error().Message().find("file too large"), std::string::npos);
    // The key type shows that the run got past the keystore; the line about the finished App Link
    // must not follow.
    EXPECT_EQ(printed, "Private Key Type: ECPrivateKey\n");
  }
  EXPECT_EQ(Manifest(), Fixture("game_manifest_icon.xml"));
  // No temporary file is left beside the manifest.
  int entries = 0;
  // Counts what lies in the folder; the manifest has to be the only entry.
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(Path("app/src/main")))
    ++entries;
  EXPECT_EQ(entries, 1);
}

TEST_F(ManifestTest, AbsoluteApplicationFolder) {
  WriteManifest("<manifest><application/></manifest>");
  // The result is built inside the lambda while the output is captured, so an optional holds its
  // place until then.
  std::optional<Result<AndroidManifest>> manifest;
  const std::string printed = Printed([&] {
    // Called directly because Open always passes the relative folder "app". The trailing slash
    // must not be doubled in the resulting path. No keystore exists and the password is made up,
    // which does no harm because without a link neither is used.
    manifest.emplace(
        NewAndroidManifest(Workspace(), {}, kBundleId, "game.p12", "game", "x", dir_ + "/app/"));
  });
  ASSERT_TRUE(manifest->ok()) << manifest->error().Message();
  EXPECT_EQ((*manifest)->filepath, dir_ + "/app/src/main/AndroidManifest.xml");
  EXPECT_EQ(
      Manifest(),
      "<manifest>\n  <application android:icon=\"@mipmap/mivrasdk_ic_launcher\"/>\n</manifest>\n");
}

TEST(LauncherActivity, FirstActivityWhoseFirstActionAndCategoryAreMainAndLauncher) {
  // Each activity before the right one fails for its own reason: an alias is not an activity, then
  // LAUNCHER is only the second category, then MAIN only the second action, then both names are
  // missing. The activity "launcher" matches through its second filter, where the category stands
  // before the action, so their order does not matter. "later" would match too and shows that the
  // first match wins.
  auto doc = xml::Document::Parse(R"(<manifest><application>
    <activity-alias android:name="alias"><intent-filter>
      <action android:name="android.intent.action.MAIN"/><category android:name="android.intent.category.LAUNCHER"/>
    </intent-filter></activity-alias>
    <activity android:name="default-first"><intent-filter>
      <action android:name="android.intent.action.MAIN"/>
      <category android:name="android.intent.category.DEFAULT"/>
      <category android:name="android.intent.category.LAUNCHER"/>
    </intent-filter></activity>
    <activity android:name="second-action"><intent-filter>
      <action android:name="android.intent.action.VIEW"/>
      <action android:name="android.intent.action.MAIN"/>
      <category android:name="android.intent.category.LAUNCHER"/>
    </intent-filter></activity>
    <activity android:name="nameless"><intent-filter><action/><category/></intent-filter></activity>
    <activity android:name="launcher">
      <intent-filter><action android:name="android.intent.action.VIEW"/><category android:name="x"/></intent-filter>
      <intent-filter android:label="second">
        <category android:name="android.intent.category.LAUNCHER"/>
        <action android:name="android.intent.action.MAIN"/>
      </intent-filter>
    </activity>
    <activity android:name="later"><intent-filter>
      <action android:name="android.intent.action.MAIN"/><category android:name="android.intent.category.LAUNCHER"/>
    </intent-filter></activity>
  </application></manifest>)");
  ASSERT_TRUE(doc.ok()) << doc.error().Message();
  const auto application = xml::FindElement(doc->Top(), "application");
  const auto main = GetMainActivity(application);
  ASSERT_TRUE(main);
  EXPECT_EQ(main.Attribute("android:name"), "launcher");
  // The label tells the two filters apart: the first one holds VIEW and must be passed over.
  EXPECT_EQ(GetIntentFilter(main, "android.intent.action.MAIN", "android.intent.category.LAUNCHER")
                .Attribute("android:label"),
            "second");
  // A missing android:name counts as empty.
  xml::Node nameless;
  // Finds the activity whose filter has an action and a category without names.
  for (const xml::Node activity : application.Children("activity")) {
    if (!nameless && activity.Attribute("android:name") == "nameless") nameless = activity;
  }
  ASSERT_TRUE(nameless);
  // Missing names equal the empty strings asked for. The next line shows that both must match: the
  // empty category alone is not enough.
  EXPECT_TRUE(GetIntentFilter(nameless, "", ""));
  EXPECT_FALSE(GetIntentFilter(nameless, "android.intent.action.MAIN", ""));

  auto none = xml::Document::Parse("<manifest><application><service/></application></manifest>");
  ASSERT_TRUE(none.ok());
  // Without an activity the lookup gives an empty node, which tests as false.
  EXPECT_FALSE(GetMainActivity(xml::FindElement(none->Top(), "application")));
}

TEST(IsValidURL, NeedsASchemeAndAHost) {
  // Custom schemes and upper-case schemes count, and a port, a query and a fragment are allowed.
  for (const char* good : {"https://game.example.com/open", "https://game.example.com",
                           "myapp://open.game/x", "HTTPS://127.0.0.1:8443/p?q#f"}) {
    EXPECT_TRUE(IsValidURL(good)) << good;
  }
  for (const char* bad :
       {"", "game.example.com/open", "/open", "https:///open", "https://:443/open",
        "mailto:someone@example.com", "https://bad host/", "https://host/%zz", "://x"}) {
    EXPECT_FALSE(IsValidURL(bad)) << bad;
  }
}

}  // namespace
}  // namespace mivra::core::android::packer::manifest
