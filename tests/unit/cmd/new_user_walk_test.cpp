// A new user's walk through the commands, run in-process against the test
// build service as the program runs them (in the row's folder): mistyped command lines, a data
// directory that is a game's own folder, hand-made build data, a keystore holding more than the
// signing key, channel texts with stray spaces, a misspelt distro, leaf help and the JSON listing
// for CI. Each row gives what was typed, what must happen, and whether the row's folders must stay
// byte for byte as they were.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>

#include "core/base/strings.hpp"
#include "core/version/version.hpp"
#include "support/apk_fixtures.hpp"
#include "support/build_service_fixture.hpp"
#include "support/in_process.hpp"
#include "support/test_support.hpp"

namespace mivra::test {
namespace {
namespace fs = std::filesystem;

// Every entry below `root` by relative path: folders as "<dir>", links as
// "<link> target", files by their bytes.
std::map<std::string, std::string> Snapshot(const std::string& root) {
  std::map<std::string, std::string> entries;
  // A root that cannot be opened yields an empty map, because the error code turns the iterator
  // into the end iterator. Only the opening is covered: an error while advancing throws.
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::end(it); ++it) {
    const std::string relative = fs::relative(it->path(), root).string();
    // Links are tested first because is_directory follows them, and a link to a folder would
    // otherwise be recorded as a folder. The walk does not descend into linked folders.
    if (it->is_symlink()) {
      entries[relative] = "<link> " + fs::read_symlink(it->path()).string();
    } else if (it->is_directory()) {
      entries[relative] = "<dir>";
    } else {
      // Only the bytes are kept, so a change of permissions alone does not show up as a
      // difference.
      entries[relative] = ReadFileOrEmpty(it->path().string());
    }
  }
  return entries;
}

// Paths added, removed or changed between two snapshots.
std::vector<std::string> Changes(const std::map<std::string, std::string>& before,
                                 const std::map<std::string, std::string>& after) {
  // Removed and changed paths come first and added ones after them, each group in path order,
  // since both maps are sorted. The ios init row compares the whole list and relies on this order.
  std::vector<std::string> changes;
  for (const auto& [path, content] : before) {
    const auto found = after.find(path);
    if (found == after.end()) {
      changes.push_back("removed " + path);
    } else if (found->second != content) {
      changes.push_back("changed " + path);
    }
  }
  for (const auto& [path, content] : after) {
    if (before.count(path) == 0) changes.push_back("added " + path);
  }
  return changes;
}

// One command line with its expectations. Rows are written with designated initializers, which
// must follow the order of the fields here, and whatever a row leaves out keeps the default below.
struct Row {
  std::string tried;
  std::vector<std::string> args;  // "{root}" stands for the row's folder
  std::string cwd = "project";    // relative to the row's folder
  // Runs before the first snapshot, so what it creates counts as already there and not as a
  // change.
  std::function<void(const std::string& root)> prepare = nullptr;
  // Applied last, over the environment that Mivra sets up for every run.
  std::map<std::string, std::optional<std::string>> env = {};  // values filled like `out`
  int status = 0;
  // Expected output; "{root}", "{real root}" (the folder's canonical path)
  // and "{endpoint}" are filled in. nullopt: left to `check`.
  std::optional<std::string> out = std::nullopt;
  // When unset, stderr is not compared at all, which differs from an empty string: that one
  // demands silence.
  std::optional<std::string> err = std::nullopt;
  bool err_is_prefix = false;  // a usage text follows the error line
  // Compares the row's whole folder, so home, data and tmp count as well as the project.
  bool changes_nothing = false;
  // Called last, after the outputs and the snapshots have been compared, so it may run further
  // commands without upsetting changes_nothing.
  std::function<void(const std::string& root, const RunResult& result)> check = nullptr;
};

// Runs a table of rows against one service shared by all of them, while each row works in a folder
// of its own. RunRows drives the rest: NewRoot builds the folder, the row's prepare fills it,
// Mivra runs the command, and Fill turns the placeholders in arguments and expected texts into
// real paths and addresses.
class NewUserWalk : public TempDirTest {
 protected:
  // A missing tool or fixture is a fatal failure here, after which the test body is not run; a
  // machine without keytool therefore fails and does not skip quietly.
  void SetUp() override {
    TempDirTest::SetUp();
    if (!HaveKeytool())
      GTEST_FAIL() << "keytool is not installed (scripts/install-deps installs it)";
    std::string reason;
    // The gen-variant row uses the result of GetSignedApks without a null check and depends on
    // this one.
    if (GetSignedApks(&reason) == nullptr) GTEST_FAIL() << reason;

    FixtureGame game = SampleGame();
    game.asset_links = true;
    for (auto& d : game.distros) {
      // The address is left as a placeholder because the service does not exist yet. The App Link
      // row expects the real endpoint followed by /open.
      if (d.name == "beta") d.parameters["game_universal_link"] = "{{endpoint}}/open";
      // A description with a window-title sequence and a clear-screen sequence. The two
      // list-distros rows expect it escaped, once as JSON and once as plain text.
      if (d.name == "gamma") d.description = "Gamma \x1b]0;pwned\x07\x1b[2J";
    }
    // The game is moved into the service, so all later reads of its key, alias or password go
    // through service_->Game().
    service_.emplace(std::move(game), BuildService::Where::kInProcess);
    // The signing keystore also holds a CA certificate, stored before the key.
    service_->UseKeystore(KeystoreWithImportedCA(service_->Game().key_alias));
  }

  // A fresh folder for one row: home with the profile, an empty data
  // directory, the newer sample project with the stand-in Gradle, a tmp.
  std::string NewRoot(size_t index) {
    // The row's index keeps the folders apart, so files left by one row cannot affect the next.
    const std::string root = Path("row" + std::to_string(index));
    for (const char* dir : {"home", "data", "tmp"}) fs::create_directories(root + "/" + dir);
    service_->WriteProfile(root + "/home");
    fs::copy(std::string(MIVRA_SOURCE_DIR) + "/examples/android-newer", root + "/project",
             fs::copy_options::recursive);
    // copy_file throws when the target exists, so the sample project must not contain a gradlew of
    // its own.
    fs::copy_file(std::string(MIVRA_TEST_SUPPORT_DIR) + "/standin-gradle",
                  root + "/project/gradlew");
    return root;
  }

  // Runs one command with home, temporary folder and Gradle log all inside the row's folder, so
  // whatever it leaves in them appears in the row's snapshot. Rows' checks and Init call it too.
  RunResult Mivra(const std::string& root, const std::vector<std::string>& args,
                  const std::string& cwd = "project",
                  const std::map<std::string, std::optional<std::string>>& extra = {}) {
    InProcessOptions options;
    options.connect = service_->Connector();
    options.home = root + "/home";
    options.working_dir = root + "/" + cwd;
    options.env = service_->Env(root + "/home");
    options.env["TMPDIR"] = root + "/tmp";
    options.env["GRADLE_HOME"] = std::nullopt;
    options.env["STANDIN_GRADLE_LOG"] = root + "/gradle.log";
    // These start out as nullopt and get a value only from the row's own variables, applied in the
    // next loop. That order matters: the list-distros rows set MIVRA_CONFIG_FILE, and clearing it
    // afterwards would undo them.
    for (const char* name : {"MIVRA_DATA_DIR", "MIVRA_CONFIG_FILE", "MIVRA_PROFILE"}) {
      options.env[name] = std::nullopt;
    }
    for (const auto& [k, v] : extra) options.env[k] = v;
    RunResult r = RunInProcess(args, options);
    // Every run, whatever it tests, must keep the build key and the keystore password out of both
    // streams.
    for (const std::string* stream : {&r.out, &r.err}) {
      EXPECT_EQ(stream->find(service_->Game().build_key), std::string::npos) << *stream;
      EXPECT_EQ(stream->find(service_->Game().keystore_password), std::string::npos) << *stream;
    }
    return r;
  }

  // Fills the row's data directory; throws when that fails, which ends the test.
  void Init(const std::string& root) {
    const RunResult r = Mivra(root, {"android", "init", "--data-dir", root + "/data"});
    // An exception is used because a fatal assertion would only return from Init, and the row
    // would go on with an empty data directory.
    if (r.status != 0) throw std::runtime_error("android init failed: " + r.err);
  }

  // Text without placeholders comes back unchanged. For the first row "{root}/data" becomes a path
  // ending in row0/data. The folder must exist already, since fs::canonical throws otherwise.
  std::string Fill(std::string text, const std::string& root) const {
    text = core::base::ReplaceAll(text, "{real root}", fs::canonical(root).string());
    text = core::base::ReplaceAll(text, "{root}", root);
    return core::base::ReplaceAll(text, "{endpoint}", service_->Endpoint());
  }

  // Uses EXPECT checks throughout, so a failing row does not keep the later ones from running; the
  // trace names the row.
  void RunRows(const std::vector<Row>& rows) {
    for (size_t i = 0; i < rows.size(); ++i) {
      const Row& row = rows[i];
      SCOPED_TRACE(row.tried);
      const std::string root = NewRoot(i);
      if (row.prepare) row.prepare(root);
      // Taken after prepare and before the command, so the difference is what the command alone
      // did.
      const auto before = Snapshot(root);
      std::vector<std::string> args;
      for (const auto& a : row.args) args.push_back(Fill(a, root));
      // A copy, because the rows are const and the placeholders have to be filled in. Entries
      // holding nullopt are passed on as they are.
      auto env = row.env;
      for (auto& [name, value] : env) {
        if (value) value = Fill(*value, root);
      }
      const RunResult r = Mivra(root, args, row.cwd, env);
      EXPECT_EQ(r.status, row.status) << r.err;
      if (row.out) {
        EXPECT_EQ(r.out, Fill(*row.out, root));
      }
      if (row.err && row.err_is_prefix) {
        // If stderr is shorter than the expected start, substr returns all of it and the
        // comparison fails as it should.
        EXPECT_EQ(r.err.substr(0, Fill(*row.err, root).size()), Fill(*row.err, root));
      } else if (row.err) {
        EXPECT_EQ(r.err, Fill(*row.err, root));
      }
      if (row.changes_nothing) {
        // A setup or build takes the project's lock first and keeps the lock
        // file for the next run, like the profile file's: the one thing a
        // refused run may add.
        std::vector<std::string> changes = Changes(before, Snapshot(root));
        // Only these two exact entries are dropped. A .gradle folder that was changed or removed,
        // or any other file added inside it, still fails the row.
        changes.erase(std::remove_if(changes.begin(), changes.end(),
                                     [](const std::string& c) {
                                       return c == "added project/.gradle" ||
                                              c == "added project/.gradle/mivra.lock";
                                     }),
                      changes.end());
        EXPECT_EQ(changes, std::vector<std::string>{});
      }
      if (row.check) row.check(root, r);
    }
  }

  std::optional<BuildService> service_;
};

TEST_F(NewUserWalk, EachRowBehavesSoundly) {
  const std::string link_host = service_->Endpoint().substr(std::string("https://").size());
  // Filled by that row's prepare and read by its check, both of which hold it by reference, so it
  // has to be declared before the rows and outlive RunRows. RunRows does not pass its own snapshot
  // to check.
  std::map<std::string, std::string> game_before;  // the game folder of the ios init row

  const std::vector<Row> rows = {
      {.tried = "a distro given as a word instead of --distros",
       .args = {"android", "build", "alpha", "--data-dir", "{root}/data"},
       .prepare = [&](const std::string& root) { Init(root); },
       .status = 1,
       .out = "",
       .err = "Error: unexpected argument \"alpha\" for \"mivra android build\"\n"
              "Usage:\n  mivra android build [flags]\n",
       .err_is_prefix = true,
       .changes_nothing = true,
       .check =
           [](const std::string&, const RunResult& r) {
             // The usage that follows shows the option that was meant.
             EXPECT_NE(r.err.find("      --distros strings "), std::string::npos) << r.err;
           }},
      {.tried = "a mistyped subcommand of ios",
       .args = {"ios", "stup"},
       .status = 1,
       .out = "",
       .err = "Error: unknown command \"stup\" for \"mivra ios\"\n\nDid you mean this?\n\tsetup\n\n"
              "Run 'mivra ios --help' for usage.\n",
       .changes_nothing = true},
      {.tried = "a mistyped subcommand of android, with its options",
       .args = {"android", "setpu", "--distro", "beta"},
       .status = 1,
       .out = "",
       .err = "Error: unknown command \"setpu\" for \"mivra android\"\n\nDid you mean "
              "this?\n\tsetup\n\n"
              "Run 'mivra android --help' for usage.\n",
       .changes_nothing = true},
      {.tried = "a word under android that is like no command",
       .args = {"android", "nosuch"},
       .status = 1,
       .out = "",
       .err = "Error: unknown command \"nosuch\" for \"mivra android\"\nRun 'mivra android --help' "
              "for "
              "usage.\n",
       .changes_nothing = true},
      {.tried = "android init --data-dir . in a game's root with an android/ module",
       .args = {"android", "init", "--data-dir", "."},
       .cwd = "game",
       .prepare =
           [](const std::string& root) {
             // Since the command runs in game, "." makes init's target ./android, which here is a
             // real module. Init must refuse before deleting anything, as changes_nothing
             // confirms.
             fs::create_directories(root + "/game");
             fs::copy(std::string(MIVRA_SOURCE_DIR) + "/examples/android-newer",
                      root + "/game/android", fs::copy_options::recursive);
           },
       .status = 1,
       .out = "Mivra CLI is using the following directory for data: .\n",
       .err = "Error: will not delete ./android: it holds \"app/build.gradle\", which is not build "
              "data written by init; give --data-dir a folder of its own\n",
       .changes_nothing = true},
      {.tried = "ios init --data-dir . in a game's root with an ios/ project",
       .args = {"ios", "init", "--data-dir", "."},
       .cwd = "game",
       .prepare =
           [&](const std::string& root) {
             // The counterpart of the android row above: ios init replaces only ios/app_store, so
             // a project sitting in the same ios folder does not stop it and must survive
             // untouched.
             fs::create_directories(root + "/game");
             fs::copy(std::string(MIVRA_SOURCE_DIR) + "/examples/ios", root + "/game/ios",
                      fs::copy_options::recursive);
             // Has to follow the copy, or the sample's own files would be reported as added.
             game_before = Snapshot(root + "/game");
           },
       .status = 0,
       .out = "Mivra CLI is using the following directory for data: .\n"
              "finished to init build data, filepath=./ios\n",
       .err = "",
       .check =
           [&](const std::string& root, const RunResult&) {
             // The full list is compared, so a single removed or altered project file fails the
             // row as well.
             EXPECT_EQ(Changes(game_before, Snapshot(root + "/game")),
                       (std::vector<std::string>{"added ios/app_store",
                                                 "added ios/app_store/distro.json"}));
           }},
      {.tried = "ios setup with a distro.json without parameters or theme",
       .args = {"ios", "setup", "--data-dir", "{root}/data"},
       .cwd = "ios-project",
       .prepare =
           [](const std::string& root) {
             fs::create_directories(root + "/ios-project");
             fs::create_directories(root + "/data/ios/app_store");
             // Written by hand instead of by init, with the parameters and theme keys absent
             // altogether.
             WriteFileOrDie(root + "/data/ios/app_store/distro.json",
                            R"({"distro":"app_store","domains":["sdk","game"]})");
           },
       .status = 0,
       .out = "start setup app_store\n"
              "Mivra CLI is using the following directory for data: {root}/data\n"
              "finished setup for app_store, filepath={real root}/ios-project/MivraSDK.json\n",
       .err = "",
       .check =
           [](const std::string& root, const RunResult&) {
             // The missing keys come out as null, but domains is an empty array: the file did have
             // a list, and both of its entries, sdk and game, are left out of the result.
             EXPECT_EQ(ReadFileOrEmpty(root + "/ios-project/MivraSDK.json"),
                       "{\n  \"distro\": \"app_store\",\n  \"domains\": [],\n"
                       "  \"parameters\": null,\n  \"theme\": null\n}");
           }},
      {.tried = "App Link check with a keystore that holds an imported CA before the key",
       .args = {"android", "setup", "--distro", "beta", "--data-dir", "{root}/data"},
       .prepare = [&](const std::string& root) { Init(root); },
       .status = 0,
       .err = "",
       .check =
           [&](const std::string& root, const RunResult& r) {
             // Searched for as one piece, so the key details must be followed directly by the App
             // Link line, with no message in between.
             EXPECT_NE(r.out.find("Private Key Type: RSAPrivateKey\n"
                                  "Certificate Chain:\n"
                                  "- [0] Subject: CN=Mivra Test Import CA\n"
                                  "finish to added App Link for: " +
                                  service_->Endpoint() + "/open\n"),
                       std::string::npos)
                 << r.out;
             // A failed link validation is reported in the output text, so its absence is checked
             // separately from the exit status.
             EXPECT_EQ(r.out.find("failed to validate assetlinks.json"), std::string::npos);
             // The link is split into its parts for the manifest: the endpoint's host goes into
             // android:host and /open into android:path.
             EXPECT_NE(ReadFileOrEmpty(root + "/project/app/src/main/AndroidManifest.xml")
                           .find("<data android:scheme=\"https\" android:host=\"" + link_host +
                                 "\" android:path=\"/open\"/>"),
                       std::string::npos);
           }},
      {.tried = "gen-variant with spaces around the variant and the sub-variant",
       .args = {"android", "gen-variant", "--variant", " alpha", "--subvariant", "beta ", "--apk",
                "app.apk"},
       .cwd = "apk",
       .prepare =
           [](const std::string& root) {
             fs::create_directories(root + "/apk");
             std::string reason;
             // The APK goes in a folder of its own, because the command names it by a relative
             // path and writes the new one beside it.
             WriteFileOrDie(root + "/apk/app.apk",
                            ReadFileOrEmpty(GetSignedApks(&reason)->v2.path));
           },
       .status = 0,
       .out = "finished to gen new apk, filepath={real root}/apk/alpha-beta_app.apk\n",
       .err = "",
       .check =
           [&](const std::string& root, const RunResult&) {
             // The stored channel, read from the APK's signing block itself.
             const auto tail = ParseApkTail(ReadFileOrEmpty(root + "/apk/alpha-beta_app.apk"));
             // Guards the dereference below. It returns only from this lambda, so the remaining
             // rows still run.
             ASSERT_TRUE(tail.has_value());
             std::vector<std::string> channels;
             // All matching entries are collected and not just the first, so that a channel stored
             // twice would fail the comparison.
             for (const auto& pair : tail->pairs) {
               if (pair.id == kChannelId) channels.push_back(pair.value);
             }
             // The stray spaces are gone: " alpha" and "beta " are stored as alpha and beta, just
             // as in the new file's name.
             EXPECT_EQ(channels, std::vector<std::string>{"variant=alpha&subvariant=beta"});
             // The channel tool is kept in the run's home folder for the next run.
             const auto kept = ListDir(root + "/home/.mivra/oss/vasdolly");
             // The row's home started without this folder, so exactly one file is expected. The
             // check also has to stop here when the list is empty, before kept[0] is read.
             ASSERT_EQ(kept.size(), 1u);
             EXPECT_TRUE(kept[0].starts_with("VasDolly-") && kept[0].ends_with(".jar")) << kept[0];
             // Reads the channel back through the program itself, which prints the stored pairs
             // one to a line in place of the joined form.
             const RunResult read =
                 Mivra(root, {"android", "get-variant", "--apk", "alpha-beta_app.apk"}, "apk");
             EXPECT_EQ(read.status, 0) << read.err;
             EXPECT_EQ(read.out, "variant=alpha\nsubvariant=beta\n");
           }},
      {.tried = "android build with a misspelt distro after a good one",
       .args = {"android", "build", "--distros", "alpha,nosuch", "--data-dir", "{root}/data"},
       .prepare = [&](const std::string& root) { Init(root); },
       .status = 1,
       .out = "Mivra CLI is using the following directory for data: {root}/data\n",
       .err = "Error: open {root}/data/android/nosuch/distro.json: no such file or directory\n",
       .changes_nothing = true},
      {.tried = "android build with a distro that is not a plain name",
       .args = {"android", "build", "--distros", "alpha,../alpha", "--data-dir", "{root}/data"},
       .prepare = [&](const std::string& root) { Init(root); },
       .status = 1,
       .out = "Mivra CLI is using the following directory for data: {root}/data\n",
       .err = "Error: invalid distro name \"../alpha\": not a single path component\n",
       .changes_nothing = true},
      {.tried = "android build with a misspelt distro and no data directory",
       .args = {"android", "build", "--distros", "alpha,nosuch"},
       .status = 1,
       .err = "Error: unknown distro nosuch\n",
       .changes_nothing = true,
       .check =
           [](const std::string&, const RunResult& r) {
             // The good distro comes first in the list, yet its setup must not have begun: all
             // names are checked before any work. Output is not compared in full because this run
             // uses a temporary data directory.
             EXPECT_EQ(r.out.find("start setup"), std::string::npos) << r.out;
           }},
      {.tried = "help of a leaf command under the android group",
       .args = {"android", "gen-variant", "--help"},
       .status = 0,
       .err = "",
       .changes_nothing = true,
       .check =
           [](const std::string&, const RunResult& r) {
             // rfind with position 0 matches only at the very start, so nothing may be printed
             // before the description.
             EXPECT_EQ(r.out.rfind("Generate a new APK including variant information.\n\n"
                                   "Usage:\n  mivra android gen-variant\n\nFlags:\n",
                                   0),
                       0u)
                 << r.out;
             EXPECT_NE(r.out.find("--variant string         Specify the variant for the new "
                                  "APK. (required unless --variants-file is given)\n"),
                       std::string::npos);
             EXPECT_NE(r.out.find("\nGlobal Flags:\n  -p, --profile string"), std::string::npos);
             // A command with no subcommands must not advertise any in its usage.
             EXPECT_EQ(r.out.find("[command]"), std::string::npos);
           }},
      {.tried = "version with extra words",
       .args = {"version", "extra"},
       .status = 0,
       .err = "",
       .changes_nothing = true,
       .check =
           [](const std::string&, const RunResult& r) {
             // The extra word is ignored and not rejected, unlike the stray word after android
             // build in the first row.
             EXPECT_EQ(
                 r.out.rfind("Mivra:\n  Version:     " + std::string(core::version::Version) + "\n",
                             0),
                 0u);
           }},
      {.tried =
           "list-distros --json for a CI matrix, with a profile file named by MIVRA_CONFIG_FILE",
       .args = {"android", "list-distros", "--json"},
       .prepare =
           [&](const std::string& root) {
             // Lies in the row's folder but outside home, so it is reached only through the
             // variable. It exists before the snapshot and so does not count as a change.
             WriteFileOrDie(root + "/ci.yaml", service_->ProfileYaml("ci"));
           },
       .env = {{"MIVRA_CONFIG_FILE", "{root}/ci.yaml"}},
       .status = 0,
       .out = "[\n"
              "  {\n    \"name\": \"alpha\",\n    \"description\": \"Alpha store\"\n  },\n"
              "  {\n    \"name\": \"beta\",\n    \"description\": \"\"\n  },\n"
              "  {\n    \"name\": \"gamma\",\n"
              "    \"description\": \"Gamma \\u001b]0;pwned\\u0007\\u001b[2J\"\n  }\n"
              "]\n",
       .err = "load config from MIVRA_CONFIG_FILE, filepath = {root}/ci.yaml\n",
       .changes_nothing = true,
       .check =
           [](const std::string&, const RunResult& r) {
             // With exceptions off, malformed text gives a discarded value, which is not an array,
             // so the next check fails with the output shown and nothing is thrown.
             const auto list = nlohmann::json::parse(r.out, nullptr, /*allow_exceptions=*/false);
             ASSERT_TRUE(list.is_array()) << r.out;
             // Must hold before list[2] is read.
             ASSERT_EQ(list.size(), 3u);
             EXPECT_EQ(list[2]["description"], "Gamma \x1b]0;pwned\x07\x1b[2J");
           }},
      {.tried = "list-distros as text, with escape sequences in a description",
       .args = {"android", "list-distros"},
       .prepare =
           [&](const std::string& root) {
             // The same profile as in the JSON row, but here the notice about the loaded file goes
             // to stdout. With --json it goes to stderr, which leaves stdout as pure JSON. The
             // text form also shows that beta, with an empty description, gets no parentheses.
             WriteFileOrDie(root + "/ci.yaml", service_->ProfileYaml("ci"));
           },
       .env = {{"MIVRA_CONFIG_FILE", "{root}/ci.yaml"}},
       .status = 0,
       .out = "load config from MIVRA_CONFIG_FILE, filepath = {root}/ci.yaml\n"
              "alpha (Alpha store)\nbeta\ngamma (Gamma \\x1b]0;pwned\\a\\x1b[2J)\n",
       .err = "",
       .changes_nothing = true},
  };
  RunRows(rows);
}

}  // namespace
}  // namespace mivra::test
