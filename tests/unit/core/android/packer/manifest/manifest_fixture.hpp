#pragma once
// A temporary project folder that is the working directory for the test:
// the manifest editor works on the project in the current folder (an empty
// project root) and takes the application folder and MivraSDK/ relative to
// it, so that its messages name the files as a user sees them.

#include <signal.h>
#include <sys/resource.h>

#include <filesystem>
#include <map>
#include <string>

#include "core/android/packer/manifest/manifest.hpp"
#include "support/in_process.hpp"
#include "support/test_support.hpp"

namespace mivra::core::android::packer::manifest {

class ProjectTest : public test::WorkingDirTest {
 protected:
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

  // The project in the current folder; lines go to printed_.
  core::provider::Workspace Workspace(http::Connector connect = {}) {
    return test::TestWorkspace(printed_, "", std::move(connect));
  }

  // Runs `f` and gives back what it printed to the workspace.
  template <class F>
  std::string Printed(F&& f) {
    printed_.Clear();
    f();
    return printed_.Text();
  }

  // Opens the manifest of "app" with these parameters and the test keystore.
  Result<AndroidManifest> Open(const base::StringMap& parameters, std::string& printed,
                               const std::string& password = "store pass",
                               const http::Connector& connect = {}) {
    std::optional<Result<AndroidManifest>> result;
    printed = Printed([&] {
      result.emplace(NewAndroidManifest(Workspace(connect), parameters, "com.example.game",
                                        "game.p12", "game", password, "app"));
    });
    return std::move(*result);
  }

  test::StringStream printed_;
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
