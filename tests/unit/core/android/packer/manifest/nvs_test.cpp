/*
 * Tests the manifest step that lets an Android project talk plain HTTP to the NVS domain. A test
 * writes a small project, runs the step on the "app" module and compares the returned status, the
 * printed lines and the resulting files. Between them the tests cover a project that gets a new
 * configuration file, one whose existing file is extended, and refusals that must leave the
 * project as it was. Fixture texts hold placeholders that are filled from the configured domain,
 * so expectations follow that setting.
 */
#include "core/android/packer/manifest/nvs.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "core/base/strings.hpp"
#include "core/config/settings.hpp"
#include "manifest_fixture.hpp"

namespace mivra::core::android::packer::manifest {
namespace {

// Taken from the settings, so the expected texts change along with the configured domain. Tests
// compare against this value or put it in through Fill.
const std::string kNVS(config::settings::NVSHTTPDomain);
const std::string kMain = "app/src/main/AndroidManifest.xml";
// Where the step puts its own configuration when the main manifest refers to none. Tests also use
// the path to check that the file was not created.
const std::string kNewFile = "app/src/main/res/xml/mivrasdk_nvs_network_security_config.xml";

// Fills in the NVS domain ("{NVS}") and its parent domains ("{P1}" one label
// up, "{P2}" two labels up) in a fixture text.
std::string Fill(std::string text) {
  // With a domain of a.b.c.d, p1 becomes "b.c.d" and p2 "c.d". A domain that runs out of dots
  // gives an empty parent, which would leave fixtures with empty domain elements; SetUp skips the
  // tests in that case.
  const size_t first = kNVS.find('.');
  const std::string p1 = first == std::string::npos ? "" : kNVS.substr(first + 1);
  const size_t second = p1.find('.');
  const std::string p2 = second == std::string::npos ? "" : p1.substr(second + 1);
  text = base::ReplaceAll(text, "{NVS}", kNVS);
  text = base::ReplaceAll(text, "{P1}", p1);
  return base::ReplaceAll(text, "{P2}", p2);
}

// Builds the exact output expected from one run. The announcing line comes first in both outcomes,
// so a refused run prints it too; an error text only turns the second line into the failure line.
// Tests pass the same text here that they expect in the status, which ties the printed and
// returned messages together.
std::string Configure(const std::string& error = "") {
  const std::string domain = kNVS + " (including subdomains)\n";
  if (error.empty()) {
    return "configure Android NVS HTTP domain: " + domain +
           "configured Android NVS HTTP domain: " + domain;
  }
  return "configure Android NVS HTTP domain: " + domain +
         "failed to configure Android NVS HTTP domain: " + error + "\n";
}

// Adds the NVS step to the project fixture. Tests with a table of cases reuse one project
// directory, so they call Reset before writing the next case.
class NVSTest : public ProjectTest {
 protected:
  void SetUp() override {
    ProjectTest::SetUp();
    // Two dots mean at least three labels, the least that gives both "{P1}" and "{P2}" a value.
    // For a.b.c they are "b.c" and "c"; for b.c the second would be empty. A skip raised in SetUp
    // keeps the test body from running.
    if (std::count(kNVS.begin(), kNVS.end(), '.') < 2)
      GTEST_SKIP() << "the NVS domain has no two parent labels";
  }

  // Opens the main manifest of "app" and ensures the NVS rule; gives back the
  // result and fills `printed` with what the step printed.
  Status Ensure(std::string& printed) {
    // Reads the manifest from disk on each call, so a second call sees what the first one wrote
    // and not a document kept in memory. If opening fails, its error is returned and `printed`
    // keeps its old content.
    std::string opened;
    auto manifest = Open({}, opened);
    if (!manifest.ok()) return manifest.error();
    // The step runs inside the lambda that Printed captures, so its status has to be carried out
    // through this variable. The optional lets it be declared before there is a status to hold.
    std::optional<Status> status;
    printed = Printed([&] { status.emplace(manifest->EnsureNVSNetworkSecurityConfig("app")); });
    return *status;
  }

  // The manifest with the application attributes given, after the icon edit.
  static std::string MainManifest(const std::string& attributes) {
    // The attributes follow the icon's closing quote directly, so a text that is not empty must
    // begin with a space. The same function makes input and expected output, which means a test
    // sees an unwanted change of the icon or of the layout as a difference.
    return "<manifest>\n  <application android:icon=\"@mipmap/mivrasdk_ic_launcher\"" + attributes +
           "/>\n</manifest>\n";
  }

  // Removes the whole module, including files the previous case or the step itself created.
  // Without it a leftover configuration file would make a later case fail with the refusal to
  // overwrite an unreferenced file.
  void Reset() { std::filesystem::remove_all(Path("app")); }
};

// Android 7.0 and later ignore usesCleartextTraffic once a network security configuration is
// present. The new file therefore has to repeat the manifest's value as its base-config, or adding
// the NVS rule would change the policy for other hosts as well.
TEST_F(NVSTest, NewConfigurationCarriesTheCleartextSetting) {
  struct Case {
    std::string attributes;
    std::string base_config;  // the line of the new file, if any
    std::string manifest_attributes;
  };
  const std::string ref =
      " android:networkSecurityConfig=\"@xml/mivrasdk_nvs_network_security_config\"";
  // Without the attribute no base-config is written, which leaves the platform default in force. A
  // literal "false" or "true" is copied to the new file and also stays in the manifest, with the
  // reference added after it. In the last case the reference keeps its place before the label.
  const std::vector<Case> cases = {
      {"", "", ref},
      {" android:usesCleartextTraffic=\"false\"",
       "  <base-config cleartextTrafficPermitted=\"false\"/>\n",
       " android:usesCleartextTraffic=\"false\"" + ref},
      {" android:usesCleartextTraffic=\"true\"",
       "  <base-config cleartextTrafficPermitted=\"true\"/>\n",
       " android:usesCleartextTraffic=\"true\"" + ref},
      // An empty reference counts as none and is replaced in place.
      {" android:networkSecurityConfig=\"\" android:label=\"x\"", "", ref + " android:label=\"x\""},
  };
  for (const auto& c : cases) {
    Reset();
    WriteManifest(MainManifest(c.attributes));
    std::string printed;
    auto status = Ensure(printed);
    ASSERT_TRUE(status.ok()) << status.error().Message();
    EXPECT_EQ(printed, Configure());
    EXPECT_EQ(Read(kNewFile),
              "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
              "<network-security-config>\n" +
                  c.base_config +
                  "  <domain-config cleartextTrafficPermitted=\"true\">\n"
                  "    <domain includeSubdomains=\"true\">" +
                  kNVS +
                  "</domain>\n"
                  "  </domain-config>\n"
                  "</network-security-config>\n");
    // Octal mode: the owner may write, and group and others may read.
    EXPECT_EQ(test::FileMode(Path(kNewFile)), 0644);
    EXPECT_EQ(Manifest(), MainManifest(c.manifest_attributes));
  }
}

// The first run leaves a reference and a complete rule behind, so the second takes the path for an
// existing configuration. It still prints both lines, since the output tells that the domain is
// configured and not whether a file changed.
TEST_F(NVSTest, ASecondRunReusesTheNewConfigurationAndWritesNothing) {
  WriteManifest(MainManifest(" android:usesCleartextTraffic=\"false\""));
  std::string printed;
  ASSERT_TRUE(Ensure(printed).ok());
  // Taken after the first run, so the comparison covers just what the second run does.
  const auto before = Snapshot();
  auto status = Ensure(printed);
  ASSERT_TRUE(status.ok()) << status.error().Message();
  EXPECT_EQ(printed, Configure());
  EXPECT_EQ(Snapshot(), before);
}

TEST_F(NVSTest, ExistingConfigurationGetsTheRuleOnce) {
  struct Case {
    std::string name;
    std::string input;
    std::string expected;  // empty: the file stays byte for byte
  };
  const std::string decl = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n";
  // The first line has no indentation because each use puts its own two spaces in front; the
  // following lines carry theirs. It fits only a rule placed directly under the root, so the cases
  // with a nested rule spell it out.
  const std::string nvs_rule =
      "<domain-config cleartextTrafficPermitted=\"true\">\n"
      "    <domain includeSubdomains=\"true\">{NVS}</domain>\n"
      "  </domain-config>\n";
  // An edited file is written out anew as a whole: two-space indentation, no space before "/>" and
  // a final newline. A complete rule with four-space indentation and no final newline shows that
  // nothing is rewritten without need. A new rule goes inside the closest parent rule that
  // includes subdomains, where Android lets it inherit settings such as trust anchors; the parent
  // itself may forbid cleartext. With both "{P2}" and "{P1}" present, "{P1}" hosts it although it
  // comes later. If no parent qualifies, the rule goes under the root.
  const std::vector<Case> cases = {
      {"rule without includeSubdomains is extended",
       decl + "<network-security-config>\n"
              "    <base-config cleartextTrafficPermitted=\"true\" />\n"
              "    <domain-config>\n"
              "        <domain>{NVS}</domain>\n"
              "    </domain-config>\n"
              "</network-security-config>",
       decl + "<network-security-config>\n"
              "  <base-config cleartextTrafficPermitted=\"true\"/>\n"
              "  <domain-config>\n"
              "    <domain includeSubdomains=\"true\">{NVS}</domain>\n"
              "  </domain-config>\n"
              "</network-security-config>\n"},
      {"complete rule is left alone",
       decl + "<network-security-config>\n"
              "    <base-config cleartextTrafficPermitted=\"true\" />\n"
              "    <domain-config>\n"
              "        <domain includeSubdomains=\"true\">{NVS}</domain>\n"
              "    </domain-config>\n"
              "</network-security-config>",
       ""},
      {"upper case and spaces name the domain too",
       "<network-security-config>\n"
       "\t<domain-config cleartextTrafficPermitted=\"true\">\n"
       "\t\t<domain includeSubdomains=\"true\">\n  " +
           base::ToUpper(kNVS) +
           "  \n</domain>\n"
           "\t</domain-config>\n"
           "</network-security-config>\n",
       ""},
      {"a subdomain rule stays and the domain gets its own",
       "<network-security-config>\n"
       "  <domain-config cleartextTrafficPermitted=\"true\">\n"
       "    <domain includeSubdomains=\"false\">api.{NVS}</domain>\n"
       "  </domain-config>\n"
       "</network-security-config>\n",
       "<network-security-config>\n"
       "  <domain-config cleartextTrafficPermitted=\"true\">\n"
       "    <domain includeSubdomains=\"false\">api.{NVS}</domain>\n"
       "  </domain-config>\n"
       "  " +
           nvs_rule + "</network-security-config>\n"},
      {"a parent rule with subdomains hosts the new rule",
       "<network-security-config>\n"
       "  <domain-config cleartextTrafficPermitted=\"false\">\n"
       "    <domain includeSubdomains=\"true\">{P1}</domain>\n"
       "    <trust-anchors><certificates src=\"system\"/></trust-anchors>\n"
       "  </domain-config>\n"
       "</network-security-config>\n",
       "<network-security-config>\n"
       "  <domain-config cleartextTrafficPermitted=\"false\">\n"
       "    <domain includeSubdomains=\"true\">{P1}</domain>\n"
       "    <trust-anchors>\n"
       "      <certificates src=\"system\"/>\n"
       "    </trust-anchors>\n"
       "    <domain-config cleartextTrafficPermitted=\"true\">\n"
       "      <domain includeSubdomains=\"true\">{NVS}</domain>\n"
       "    </domain-config>\n"
       "  </domain-config>\n"
       "</network-security-config>\n"},
      {"the longer parent wins",
       "<network-security-config>\n"
       "  <domain-config>\n"
       "    <domain includeSubdomains=\"true\">{P2}</domain>\n"
       "  </domain-config>\n"
       "  <domain-config>\n"
       "    <domain includeSubdomains=\"true\">{P1}</domain>\n"
       "  </domain-config>\n"
       "</network-security-config>\n",
       "<network-security-config>\n"
       "  <domain-config>\n"
       "    <domain includeSubdomains=\"true\">{P2}</domain>\n"
       "  </domain-config>\n"
       "  <domain-config>\n"
       "    <domain includeSubdomains=\"true\">{P1}</domain>\n"
       "    <domain-config cleartextTrafficPermitted=\"true\">\n"
       "      <domain includeSubdomains=\"true\">{NVS}</domain>\n"
       "    </domain-config>\n"
       "  </domain-config>\n"
       "</network-security-config>\n"},
      {"a parent rule without subdomains does not count",
       "<network-security-config>\n"
       "  <domain-config>\n"
       "    <domain>{P1}</domain>\n"
       "  </domain-config>\n"
       "</network-security-config>\n",
       "<network-security-config>\n"
       "  <domain-config>\n"
       "    <domain>{P1}</domain>\n"
       "  </domain-config>\n"
       "  " +
           nvs_rule + "</network-security-config>\n"},
      {"a nested rule inherits cleartext from its ancestors",
       "<network-security-config>\n"
       "  <base-config cleartextTrafficPermitted=\"false\"/>\n"
       "  <domain-config cleartextTrafficPermitted=\"true\">\n"
       "    <domain includeSubdomains=\"true\">{P1}</domain>\n"
       "    <domain-config>\n"
       "      <domain>{NVS}</domain>\n"
       "    </domain-config>\n"
       "  </domain-config>\n"
       "</network-security-config>\n",
       "<network-security-config>\n"
       "  <base-config cleartextTrafficPermitted=\"false\"/>\n"
       "  <domain-config cleartextTrafficPermitted=\"true\">\n"
       "    <domain includeSubdomains=\"true\">{P1}</domain>\n"
       "    <domain-config>\n"
       "      <domain includeSubdomains=\"true\">{NVS}</domain>\n"
       "    </domain-config>\n"
       "  </domain-config>\n"
       "</network-security-config>\n"},
      {"a prefixed root is accepted", "<n:network-security-config xmlns:n=\"urn:x\"/>",
       "<n:network-security-config xmlns:n=\"urn:x\">\n  " + nvs_rule +
           "</n:network-security-config>\n"},
  };
  for (const auto& c : cases) {
    Reset();
    WriteManifest(MainManifest(" android:networkSecurityConfig=\"@xml/net\""));
    Write("app/src/main/res/xml/net.xml", Fill(c.input));
    std::string printed;
    auto status = Ensure(printed);
    ASSERT_TRUE(status.ok()) << c.name << ": " << status.error().Message();
    EXPECT_EQ(printed, Configure()) << c.name;
    // An empty expectation stands for the input itself, so those cases compare the file with
    // exactly what was written above.
    EXPECT_EQ(Read("app/src/main/res/xml/net.xml"), Fill(c.expected.empty() ? c.input : c.expected))
        << c.name;
    // A project with its own configuration must not get a second one, and its manifest must go on
    // pointing to the first.
    EXPECT_FALSE(Exists(kNewFile));
    EXPECT_EQ(Manifest(), MainManifest(" android:networkSecurityConfig=\"@xml/net\""));
  }
}

// A resource may exist once per source set and once per configuration qualifier, and the build
// picks among them. The step therefore has to bring the copies into line together: if one is
// refused, edits already made to the others would leave the project half changed.
TEST_F(NVSTest, EveryCopyOfTheResourceIsExaminedBeforeAnyIsWritten) {
  // Needs an edit but is not refused: the rule has no cleartext value of its own and takes "true"
  // from base-config, so only includeSubdomains is missing.
  const std::string incomplete =
      "<network-security-config>\n<base-config cleartextTrafficPermitted=\"true\"/>\n"
      "<domain-config><domain>{NVS}</domain></domain-config>\n</network-security-config>";
  const std::string fixed =
      "<network-security-config>\n  <base-config cleartextTrafficPermitted=\"true\"/>\n  "
      "<domain-config>\n"
      "    <domain includeSubdomains=\"true\">{NVS}</domain>\n  "
      "</domain-config>\n</network-security-config>\n";
  // Written on one line on purpose. Had the step written this copy out again, the layout would
  // differ and the comparison at the end would fail.
  const std::string complete =
      "<network-security-config><domain-config cleartextTrafficPermitted=\"true\">"
      "<domain includeSubdomains=\"true\">{NVS}</domain></domain-config></network-security-config>";
  WriteManifest(MainManifest(" android:networkSecurityConfig=\"@xml/net\""));
  Write("app/src/main/res/xml/net.xml", Fill(incomplete));
  // The qualified folders xml-v23 and xml-night count as places for @xml/net, while values does
  // not: its net.xml is not even XML, and parsing it would make the run fail.
  Write("app/src/debug/res/xml-v23/net.xml", Fill(complete));
  Write("app/src/release/res/xml-night/net.xml", Fill(incomplete));
  Write("app/src/release/res/values/net.xml", "not xml at all");
  // A copy that refuses holds everything back.
  Write("app/src/zz/res/xml/net.xml",
        Fill("<network-security-config><domain-config cleartextTrafficPermitted=\"True\">"
             "<domain>{NVS}</domain></domain-config></network-security-config>"));
  // At this point main and release hold copies that need an edit, so an early write to either of
  // them would show up as a difference after the refusal.
  auto before = Snapshot();
  std::string printed;
  auto status = Ensure(printed);
  ASSERT_FALSE(status.ok());
  const std::string error =
      "network security config app/src/zz/res/xml/net.xml: existing policy does not "
      "explicitly permit HTTP for " +
      kNVS + "; update this host rule before NVS setup";
  EXPECT_EQ(status.error().Message(), error);
  EXPECT_EQ(printed, Configure(error));
  EXPECT_EQ(Snapshot(), before);

  // Removing the refusing copy is the only change before the next run. That the other copies are
  // now handled shows it alone had held them back.
  std::filesystem::remove_all(Path("app/src/zz"));
  status = Ensure(printed);
  ASSERT_TRUE(status.ok()) << status.error().Message();
  EXPECT_EQ(Read("app/src/main/res/xml/net.xml"), Fill(fixed));
  EXPECT_EQ(Read("app/src/release/res/xml-night/net.xml"), Fill(fixed));
  EXPECT_EQ(Read("app/src/debug/res/xml-v23/net.xml"), Fill(complete));
  EXPECT_EQ(Read("app/src/release/res/values/net.xml"), "not xml at all");
}

// Each case checks the error text twice, in the status and in the printed output, and then that
// the project files are the same as before the run.
TEST_F(NVSTest, ProblemsAreRefusedAndNothingIsWritten) {
  struct Case {
    std::string name;
    std::string attributes;                    // of the main application
    // Maps a project path to its content. The paths may name variant manifests as well as
    // resources, and "{NVS}" is filled in when the files are written.
    std::map<std::string, std::string> files;  // more project files
    std::string error;
  };
  const std::string net = "app/src/main/res/xml/net.xml";
  const std::string ref = " android:networkSecurityConfig=\"@xml/net\"";
  const std::string good_config = "<network-security-config/>";
  const std::string not_permitted = "existing policy does not explicitly permit HTTP for ";
  const std::string update = "; update this host rule before NVS setup";
  // Shared by four cases. The one with a dash does have a matching file on disk, so it is the form
  // of the reference that is refused and not a failed lookup.
  const std::string bad_reference =
      "cannot resolve network security reference in " + kMain + "; expected @xml/resource_name";
  // Without a reference the value would have to be copied to base-config, which works only for a
  // literal "true" or "false". "TRUE", a placeholder and a @bool resource are refused instead of
  // being interpreted.
  const std::string bad_cleartext = "cannot resolve android:usesCleartextTraffic in " + kMain +
                                    "; use a literal value or an explicit network security XML";
  const std::string overrides_reference =
      "variant manifest app/src/debug/AndroidManifest.xml overrides networkSecurityConfig; use the "
      "same XML "
      "resource reference across source sets before NVS setup";
  const std::string overrides_cleartext =
      "variant manifest app/src/debug/AndroidManifest.xml overrides usesCleartextTraffic; provide "
      "an explicit "
      "network security XML before NVS setup";
  // An existing rule for the host or one of its subdomains must resolve to exactly "true". A rule
  // for "API.{NVS}" set to "false" is refused even though base-config permits HTTP, and the
  // message gives the host in lower case. With two base-config elements the first counts: it has
  // no value, so the "true" of the second does not help. A net.xml under res/raw does not satisfy
  // @xml/net. Variant cases fail both when the value differs and when the main manifest has none.
  const std::vector<Case> cases = {
      {"subdomain rule forbids cleartext",
       ref,
       {{net,
         "<network-security-config><base-config cleartextTrafficPermitted=\"true\"/><domain-config "
         "cleartextTrafficPermitted=\"false\"><domain>API.{NVS}</domain></domain-config>"
         "</network-security-config>"}},
       "network security config " + net + ": " + not_permitted + "api.{NVS}" + update},
      {"True is not true",
       ref,
       {{net,
         "<network-security-config><domain-config cleartextTrafficPermitted=\"True\">"
         "<domain "
         "includeSubdomains=\"true\">{NVS}</domain></domain-config></network-security-config>"}},
       "network security config " + net + ": " + not_permitted + "{NVS}" + update},
      {"no setting anywhere means no cleartext",
       ref,
       {{net,
         "<network-security-config><domain-config><domain>{NVS}</domain></domain-config>"
         "</network-security-config>"}},
       "network security config " + net + ": " + not_permitted + "{NVS}" + update},
      {"the first base-config decides",
       ref,
       {{net,
         "<network-security-config><base-config/><base-config cleartextTrafficPermitted=\"true\"/>"
         "<domain-config><domain>{NVS}</domain></domain-config></network-security-config>"}},
       "network security config " + net + ": " + not_permitted + "{NVS}" + update},
      {"wrong root",
       ref,
       {{net, "<network-security-configs/>"}},
       "network security config " + net + ": expected network-security-config root"},
      {"malformed resource",
       ref,
       {{net, "<network-security-config>\n<domain-config>\n</network-security-config>"}},
       "read network security config " + net +
           ": XML syntax error on line 3: start-end tags mismatch"},
      {"dash in the reference",
       " android:networkSecurityConfig=\"@xml/net-config\"",
       {{"app/src/main/res/xml/net-config.xml", good_config}},
       bad_reference},
      {"package-qualified reference",
       " android:networkSecurityConfig=\"@android:xml/net\"",
       {{net, good_config}},
       bad_reference},
      {"placeholder reference",
       " android:networkSecurityConfig=\"${networkConfig}\"",
       {},
       bad_reference},
      {"another resource type", " android:networkSecurityConfig=\"@raw/net\"", {}, bad_reference},
      {"missing resource",
       ref,
       {{"app/src/main/res/raw/net.xml", good_config}},
       "network security resource @xml/net not found under app/src/*/res/xml*; merge the NVS "
       "domain in the "
       "owning resource"},
      {"upper-case cleartext value", " android:usesCleartextTraffic=\"TRUE\"", {}, bad_cleartext},
      {"placeholder cleartext value",
       " android:usesCleartextTraffic=\"${cleartext}\"",
       {},
       bad_cleartext},
      {"resource cleartext value",
       " android:usesCleartextTraffic=\"@bool/cleartext\"",
       {},
       bad_cleartext},
      {"unreferenced file in the way",
       "",
       {{kNewFile, good_config}},
       "refusing to overwrite unreferenced network security file " + kNewFile},
      {"variant sets another reference",
       ref,
       {{net, good_config},
        {"app/src/debug/AndroidManifest.xml",
         "<manifest><application android:networkSecurityConfig=\"@xml/debug_net\"/></manifest>"}},
       overrides_reference},
      {"variant sets a reference the main manifest lacks",
       " android:usesCleartextTraffic=\"true\"",
       {{"app/src/debug/AndroidManifest.xml",
         "<manifest><application android:networkSecurityConfig=\"@xml/net\"/></manifest>"}},
       overrides_reference},
      {"variant sets another cleartext value",
       " android:usesCleartextTraffic=\"false\"",
       {{"app/src/debug/AndroidManifest.xml",
         "<manifest><application android:usesCleartextTraffic=\"true\"/></manifest>"}},
       overrides_cleartext},
      {"variant sets a cleartext value the main manifest lacks",
       "",
       {{"app/src/debug/AndroidManifest.xml",
         "<manifest><application android:usesCleartextTraffic=\"false\"/></manifest>"}},
       overrides_cleartext},
      {"malformed variant",
       "",
       {{"app/src/debug/AndroidManifest.xml", "<manifest>"}},
       "read variant manifest app/src/debug/AndroidManifest.xml: XML syntax error on line 1: "
       "start-end tags "
       "mismatch"},
  };
  for (const auto& c : cases) {
    Reset();
    WriteManifest(MainManifest(c.attributes));
    for (const auto& [path, content] : c.files) Write(path, Fill(content));
    // Must come after the case's files are written and before the step runs, or the fixture's own
    // writes would count as changes.
    const auto before = Snapshot();
    std::string printed;
    auto status = Ensure(printed);
    ASSERT_FALSE(status.ok()) << c.name;
    // Some expected errors contain "{NVS}", so they go through Fill like the files. Texts without
    // a placeholder come back unchanged.
    EXPECT_EQ(status.error().Message(), Fill(c.error)) << c.name;
    EXPECT_EQ(printed, Configure(Fill(c.error))) << c.name;
    EXPECT_EQ(Snapshot(), before) << c.name;
  }
}

// The counterpart to the refused variants: a variant may have no application element, may repeat
// the main manifest's value and may set unrelated attributes such as a label.
TEST_F(NVSTest, AcceptedVariantManifests) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", "<manifest><uses-permission android:name=\"x\"/></manifest>"},
      {" android:usesCleartextTraffic=\"false\"",
       "<manifest><application android:usesCleartextTraffic=\"false\" "
       "android:label=\"debug\"/></manifest>"},
      // With a reference, the cleartext value of a variant no longer matters.
      {" android:networkSecurityConfig=\"@xml/net\"",
       "<manifest><application android:networkSecurityConfig=\"@xml/net\" "
       "android:usesCleartextTraffic=\"true\"/></manifest>"},
  };
  for (const auto& [attributes, variant] : cases) {
    Reset();
    WriteManifest(MainManifest(attributes));
    WriteManifest(variant, "debug");
    // Written for each case, though only the last one refers to it. In the first two it is a
    // resource that nothing points to, and it does not get in the way of the new file, which has
    // another name.
    Write("app/src/main/res/xml/net.xml", "<network-security-config/>");
    std::string printed;
    auto status = Ensure(printed);
    ASSERT_TRUE(status.ok()) << variant << ": " << status.error().Message();
    // The step edits the main manifest and the configuration; a variant manifest is read for
    // conflicts and must stay byte for byte.
    EXPECT_EQ(Read("app/src/debug/AndroidManifest.xml"), variant);
  }
}

TEST_F(NVSTest, MainManifestWithoutApplication) {
  // Put together by hand instead of through Open, so that a document without an application
  // element reaches the step directly. The workspace, path and document are set before the call.
  AndroidManifest manifest;
  manifest.Workspace = Workspace();
  manifest.filepath = kMain;
  auto doc = xml::Document::Parse("<manifest/>");
  ASSERT_TRUE(doc.ok());
  manifest.doc = std::move(*doc);
  std::optional<Status> status;
  const std::string printed =
      Printed([&] { status.emplace(manifest.EnsureNVSNetworkSecurityConfig("app")); });
  ASSERT_FALSE(status->ok());
  EXPECT_EQ(status->error().Message(), "invalid manifest, missing node: application");
  EXPECT_EQ(printed, Configure("invalid manifest, missing node: application"));
}

// Covers both write paths, a new file and an edited copy. The manifest must not be left with a
// reference to a file that was never written, since an Android build fails on a reference to a
// missing resource.
TEST_F(NVSTest, FailedWritesAreReported) {
  // The new file cannot be written: the manifest keeps no reference to it.
  WriteManifest(MainManifest(""));
  std::string opened;
  auto manifest = Open({}, opened);
  ASSERT_TRUE(manifest.ok());
  {
    // The new file is longer than 50 bytes: its XML declaration and opening root tag alone take 65
    // with their line ends. The limit lasts for the inner block, so the fixtures are written and
    // the manifest is opened before it starts, and the checks after it run without it.
    FileSizeLimit limit(50);
    std::optional<Status> status;
    Printed([&] { status.emplace(manifest->EnsureNVSNetworkSecurityConfig("app")); });
    ASSERT_FALSE(status->ok());
    // Only the start is compared, because the rest of the message depends on how the write failed.
    const std::string prefix = "write NVS network security config " + kNewFile + ": write ";
    EXPECT_EQ(status->error().Message().substr(0, prefix.size()), prefix);
  }
  EXPECT_FALSE(Exists(kNewFile));
  EXPECT_EQ(Manifest(), MainManifest(""));

  // A copy of an existing resource cannot be written.
  Reset();
  WriteManifest(MainManifest(" android:networkSecurityConfig=\"@xml/net\""));
  Write("app/src/main/res/xml/net.xml", "<network-security-config/>");
  // Opened again because the object from the first half still holds the old document, which has no
  // reference to @xml/net.
  manifest = Open({}, opened);
  ASSERT_TRUE(manifest.ok());
  {
    // The file on disk has 26 bytes and would fit, but with the NVS rule added the text goes past
    // the limit, so the write fails.
    FileSizeLimit limit(50);
    std::optional<Status> status;
    Printed([&] { status.emplace(manifest->EnsureNVSNetworkSecurityConfig("app")); });
    ASSERT_FALSE(status->ok());
    const std::string prefix = "write network security config app/src/main/res/xml/net.xml: write ";
    EXPECT_EQ(status->error().Message().substr(0, prefix.size()), prefix);
  }
  // The failed write must leave the old content in place, neither emptied nor cut off at the
  // limit.
  EXPECT_EQ(Read("app/src/main/res/xml/net.xml"), "<network-security-config/>");
}

TEST_F(NVSTest, DanglingLinkAtTheNewFileIsNotWrittenThrough) {
  WriteManifest(MainManifest(""));
  std::filesystem::create_directories(Path("app/src/main/res/xml"));
  // The link's target does not exist. A check that follows links would report the path as free,
  // and writing to it would then create outside.xml outside the module. The step has to see the
  // link itself as a file in the way.
  std::filesystem::create_symlink(Path("outside.xml"), Path(kNewFile));
  std::string printed;
  auto status = Ensure(printed);
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error().Message(),
            "refusing to overwrite unreferenced network security file " + kNewFile);
  // Shows that nothing was written through the link, which the error text alone would not prove.
  EXPECT_FALSE(Exists("outside.xml"));
}

// Needs no project, so it uses no fixture. An accepted reference is "@xml/" followed by one or
// more ASCII letters, digits or underscores, and the function gives back the part after the slash.
TEST(LocalXMLReference, MatchesPlainXmlResources) {
  EXPECT_EQ(LocalXMLResourceName("@xml/network_security_config2"), "network_security_config2");
  EXPECT_EQ(LocalXMLResourceName("@xml/A_9"), "A_9");
  // The match covers the whole text: a space at either end, a second slash, a dot or a dash makes
  // it fail, as does an empty name. The escaped bytes are a UTF-8 "é", a letter outside ASCII. An
  // empty text gives no name either.
  for (const std::string bad :
       {"@xml/a-b", "@xml/", "@+xml/a", "@android:xml/a", " @xml/a", "@xml/a ", "@raw/a",
        "@xml/a.b", "${x}", "@xml/\xc3\xa9", "@xml/a/b", "xml/a", ""}) {
    EXPECT_EQ(LocalXMLResourceName(bad), std::nullopt) << bad;
  }
}

}  // namespace
}  // namespace mivra::core::android::packer::manifest
