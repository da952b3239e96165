#pragma once
// A temporary folder that is the working directory of the test: the packer
// works on the project in the current folder (an empty project root), so
// that its messages name the project's files as a user sees them. Helpers
// copy the sample projects, snapshot a tree and collect what was printed.

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>

#include "core/provider/workspace.hpp"
#include "support/in_process.hpp"
#include "support/test_support.hpp"

namespace mivra::core::android::packer {

// The signing script (MivraSDKSigning.gradle) as the packer writes it, with
// the keystore path under the project root, the password and alias as they
// stand inside Groovy's double quotes, and the build types when asked for.
inline std::string ExpectedSigningScript(const std::string& distro, const std::string& store_file,
                                         const std::string& quoted_password,
                                         const std::string& quoted_alias,
                                         bool with_build_types = true) {
  const std::string keys = "\t\t\tstoreFile file(\"${rootProject.rootDir}/" + store_file +
                           "\")\n"
                           "\t\t\tstorePassword \"" +
                           quoted_password +
                           "\"\n"
                           "\t\t\tkeyAlias \"" +
                           quoted_alias +
                           "\"\n"
                           "\t\t\tkeyPassword \"" +
                           quoted_password + "\"\n";
  const std::string configs = "// Generate by Mivra for " + distro +
                              "\n"
                              "android {\n"
                              "\tsigningConfigs {\n"
                              "\t\tv1 {\n"
                              "\t\t\t// 部分渠道需要二次分包或只允许使用 v1\n" +
                              keys +
                              "\n"
                              "\t\t\tv1SigningEnabled true\n"
                              "\t\t\tv2SigningEnabled false\n"
                              "\t\t}\n"
                              "\n"
                              "\t\trelease {\n" +
                              keys +
                              "\n"
                              "\t\t\tv1SigningEnabled true\n"
                              "\t\t\tv2SigningEnabled true\n"
                              "        }\n"
                              "\t}\n";
  if (!with_build_types) return configs + "}\n";
  return configs +
         "\tbuildTypes {\n"
         "        debug {\n"
         "\t\t\tsigningConfig signingConfigs.release\n"
         "\t\t}\n"
         "\n"
         "\t\trelease {\n"
         "\t\t\tsigningConfig signingConfigs.release\n"
         "\t\t}\n"
         "\t}\n"
         "}\n";
}

class PackerTest : public test::WorkingDirTest {
 protected:
  // Copies examples/<name> (a sample Android project) to "project" and makes
  // it the working directory.
  void UseExample(const std::string& name) const {
    std::filesystem::copy(std::string(MIVRA_SOURCE_DIR) + "/examples/" + name, Path("project"),
                          std::filesystem::copy_options::recursive);
    std::filesystem::current_path(Path("project"));
  }

  // Every file below the test folder (or `sub`), relative, with its content.
  std::map<std::string, std::string> Snapshot(const std::string& sub = "") const {
    std::map<std::string, std::string> files;
    const std::string root = sub.empty() ? dir_ : Path(sub);
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(root, ec);
         !ec && it != std::filesystem::end(it); ++it) {
      if (!it->is_regular_file()) continue;
      files[std::filesystem::relative(it->path(), root).string()] =
          test::ReadFileOrEmpty(it->path().string());
    }
    return files;
  }

  // The project in the current folder; lines go to printed_.
  core::provider::Workspace Workspace(core::http::Connector connect = {}) const {
    return test::TestWorkspace(printed_, "", std::move(connect));
  }

  // Runs `f` and gives back what it printed to the workspace.
  template <class F>
  std::string Printed(F&& f) {
    printed_.Clear();
    f();
    return printed_.Text();
  }

  mutable test::StringStream printed_;
};

}  // namespace mivra::core::android::packer
