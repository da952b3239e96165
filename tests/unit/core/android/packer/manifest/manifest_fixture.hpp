#pragma once
// A temporary project folder that is the working directory for the test (the
// manifest editor takes the application folder and MivraSDK/ relative to it).

#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <string>

#include "core/android/packer/manifest/manifest.hpp"
#include "support/test_support.hpp"

namespace mivra::core::android::packer::manifest {

class ProjectTest : public test::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    old_cwd_ = std::filesystem::current_path().string();
    ASSERT_EQ(chdir(dir_.c_str()), 0);
  }
  void TearDown() override {
    if (!old_cwd_.empty()) {
      EXPECT_EQ(chdir(old_cwd_.c_str()), 0);
    }
    TempDirTest::TearDown();
  }

  static std::string Fixture(const std::string& name) {
    return test::ReadFileOrEmpty(std::string(MIVRA_SOURCE_DIR) +
                                 "/tests/unit/core/android/packer/manifest/testdata/" + name);
  }

  void WriteManifest(const std::string& text, const std::string& set = "main") {
    Write("app/src/" + set + "/AndroidManifest.xml", text);
  }
  std::string Manifest() const { return Read("app/src/main/AndroidManifest.xml"); }

  // Every file of the project with its content, to check that nothing changed.
  std::map<std::string, std::string> Snapshot() const {
    std::map<std::string, std::string> files;
    for (const auto& e : std::filesystem::recursive_directory_iterator(dir_)) {
      if (e.is_regular_file()) files[e.path().string()] = test::ReadFileOrEmpty(e.path().string());
    }
    return files;
  }

  // Runs `f` and gives back what it printed to standard output.
  template <class F>
  static std::string Printed(F&& f) {
    testing::internal::CaptureStdout();
    f();
    std::fflush(stdout);
    return testing::internal::GetCapturedStdout();
  }

  // Opens the manifest of "app" with these parameters and the test keystore.
  Result<AndroidManifest> Open(const base::StringMap& parameters, std::string& printed,
                               const std::string& password = "store pass",
                               const http::Connector& connect = http::DefaultConnector()) {
    std::optional<Result<AndroidManifest>> result;
    printed = Printed([&] {
      result.emplace(NewAndroidManifest(parameters, "com.example.game", "game.p12", "game",
                                        password, "app", connect));
    });
    return std::move(*result);
  }

  std::string old_cwd_;
};

// Files larger than the limit cannot be written (EFBIG), even by root.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    getrlimit(RLIMIT_FSIZE, &old_);
    old_handler_ = signal(SIGXFSZ, SIG_IGN);
    rlimit limit = old_;
    limit.rlim_cur = bytes;
    setrlimit(RLIMIT_FSIZE, &limit);
  }
  ~FileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &old_);
    signal(SIGXFSZ, old_handler_);
  }

 private:
  rlimit old_{};
  sighandler_t old_handler_;
};

}  // namespace mivra::core::android::packer::manifest
