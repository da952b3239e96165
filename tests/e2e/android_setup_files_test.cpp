// `mivra android init` then `mivra android setup` on both sample projects:
// every generated and edited file is compared with the expected files kept
// in tests/e2e/expected/<project>/. Run with MIVRA_UPDATE_EXPECTED=1 to
// rewrite them after an intended change (and review the diff).
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "core/base/strings.hpp"
#include "support/build_service_fixture.hpp"
#include "support/test_support.hpp"

namespace mivra::test {
namespace {
namespace fs = std::filesystem;

// One test case: a sample project and the files to check in it.
struct Layout {
  std::string project;             // folder under examples/
  std::vector<std::string> files;  // compared with the expected copies
};

// The older layout has one more file, MivraSDKRepo.gradle. A file that setup starts to generate or
// edit has to be added here, or its content goes unchecked.
const Layout kLayouts[] = {
    {"android-newer",
     {"build.gradle", "settings.gradle", "app/build.gradle", "app/src/main/AndroidManifest.xml",
      "MivraSDK.gradle", "MivraSDKDeps.gradle", "MivraSDKSigning.gradle",
      "MivraSDK/assets/MivraSDK.json", "MivraSDK/res/values/mivra_custom_values.xml"}},
    {"android-older",
     {"build.gradle", "settings.gradle", "app/build.gradle", "app/src/main/AndroidManifest.xml",
      "MivraSDK.gradle", "MivraSDKDeps.gradle", "MivraSDKRepo.gradle", "MivraSDKSigning.gradle",
      "MivraSDK/assets/MivraSDK.json", "MivraSDK/res/values/mivra_custom_values.xml"}},
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of Layout;
// failures then show the project's name instead of raw bytes.
void PrintTo(const Layout& layout, std::ostream* os) { *os << layout.project; }

class SetupFiles : public TempDirTest, public ::testing::WithParamInterface<Layout> {};

TEST_P(SetupFiles, InitThenSetupWritesExactlyTheExpectedFiles) {
  // A missing keytool fails the test rather than skipping it, so the gap cannot pass unnoticed.
  if (!HaveKeytool()) GTEST_FAIL() << "keytool is not installed (scripts/install-deps installs it)";
  const Layout& layout = GetParam();
  BuildService service(SampleGame());
  for (const char* dir : {"home", "data"}) fs::create_directories(Path(dir));
  service.WriteProfile(Path("home"));
  // Works on a copy because setup edits the project in place. The copy creates the "project"
  // folder itself, which is why only "home" and "data" are made above.
  fs::copy(std::string(MIVRA_SOURCE_DIR) + "/examples/" + layout.project, Path("project"),
           fs::copy_options::recursive);
  RunOptions options;
  options.cwd = Path("project");
  options.env = service.Env(Path("home"));

  RunResult r = RunMivra({"android", "init", "--data-dir", Path("data")}, options);
  ASSERT_EQ(r.status, 0) << r.err;
  // Reads the build data that init has just written. The result variable is reused, so the output
  // checks from here on concern setup alone.
  r = RunMivra({"android", "setup", "--distro", "alpha", "--data-dir", Path("data")}, options);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");

  // The files of the MivraSDK folder, and their modes.
  std::vector<std::string> sdk_files;
  for (const auto& e : fs::recursive_directory_iterator(Path("project/MivraSDK"))) {
    if (e.is_regular_file()) sdk_files.push_back(fs::relative(e.path(), Path("project")).string());
  }
  // Directory iteration has no defined order, so the names are sorted to match the list.
  std::sort(sdk_files.begin(), sdk_files.end());
  EXPECT_EQ(sdk_files,
            (std::vector<std::string>{"MivraSDK/1001.jks", "MivraSDK/assets/MivraSDK.json",
                                      "MivraSDK/assets/com.mivra.demo.alpha.cert.pem",
                                      "MivraSDK/res/mipmap-xxhdpi/mivrasdk_ic_launcher.png",
                                      "MivraSDK/res/values/mivra_custom_values.xml"}));
  EXPECT_EQ(FileMode(Path("project/MivraSDK/1001.jks")), 0600);
  EXPECT_EQ(FileMode(Path("project/MivraSDKSigning.gradle")), 0600);
  // The binary files are not in the layout's list, so they are compared with their sources here.
  EXPECT_EQ(Read("project/MivraSDK/1001.jks"), service.KeystoreFile().bytes);
  EXPECT_EQ(Read("project/MivraSDK/res/mipmap-xxhdpi/mivrasdk_ic_launcher.png"),
            ReadFileOrEmpty(SampleIconPath()));

  // The keystore password is made per test run; the expected files name it so.
  const std::string password = service.Game().keystore_password;
  const std::string expected_dir =
      std::string(MIVRA_SOURCE_DIR) + "/tests/e2e/expected/setup-" + layout.project;
  // Only the presence of the variable counts: even "0" or an empty value turns updating on.
  const bool update = std::getenv("MIVRA_UPDATE_EXPECTED") != nullptr;
  for (const auto& file : layout.files) {
    // Replaced before the update branch as well, so the real password is not written into the
    // expected files.
    const std::string actual =
        core::base::ReplaceAll(Read("project/" + file), password, "<keystore password>");
    const std::string expected_path = expected_dir + "/" + file;
    if (update) {
      fs::create_directories(fs::path(expected_path).parent_path());
      WriteFileOrDie(expected_path, actual);
      // An updating run compares nothing in this loop, but the checks before and after it still
      // apply.
      continue;
    }
    EXPECT_EQ(actual, ReadFileOrEmpty(expected_path)) << file;
  }
  // Neither the keystore password nor the build key may show up in what setup prints.
  for (const std::string* s : {&r.out, &r.err}) {
    EXPECT_EQ(s->find(password), std::string::npos);
    EXPECT_EQ(s->find(service.Game().build_key), std::string::npos);
  }
}

// GoogleTest allows only letters, digits and underscores in these names, so "android-newer"
// becomes "android_newer".
std::string LayoutName(const ::testing::TestParamInfo<Layout>& param) {
  return core::base::ReplaceAll(param.param.project, "-", "_");
}

// Test names end in the layout, as in
// "SampleProjects/SetupFiles.InitThenSetupWritesExactlyTheExpectedFiles/android_older", which lets
// a filter pick one project.
INSTANTIATE_TEST_SUITE_P(SampleProjects, SetupFiles, ::testing::ValuesIn(kLayouts), LayoutName);

}  // namespace
}  // namespace mivra::test
