/*
 * Finds the sentry-cli executable for the running platform, makes sure a checked copy is stored,
 * and runs it to upload symbols. UploadSymbols calls setup first and passes the resulting path to
 * RunUpload, which prints one form of the command and starts another. Both forms come from
 * UploadArguments, so they differ only in the token: the printed one has it as a masked argument,
 * the started one passes it in the environment.
 */
#include "core/sentry_cli/sentry_cli.hpp"

#include <fmt/format.h>

#include <cstdio>

#include "core/base/path_text.hpp"
#include "core/base/strings.hpp"
#include "core/config/config.hpp"
#include "core/platform/env.hpp"
#include "core/platform/files.hpp"
#include "core/platform/process.hpp"
#include "core/sentry_cli/checked_download.hpp"
#include "core/version/version.hpp"

namespace mivra::core::sentry_cli {
namespace settings = core::config::settings;

namespace {

// A fixed-width mask, so the printed line tells nothing about the token.
constexpr std::string_view kTokenMask = "********";
// The variable through which sentry-cli receives the token.
constexpr std::string_view kTokenVariable = "SENTRY_AUTH_TOKEN";

// Whether the argument list carries the token: Include is for the printed form, Leave for the
// process that is started.
enum class TokenArgument { Include, Leave };

std::vector<std::string> UploadArguments(const SentryCliOptions& options, const std::string& binary,
                                         const std::string& symbols, TokenArgument token) {
  std::vector<std::string> argv{binary,  "--url",     options.Endpoint, "debug-files",  "upload",
                                "--org", options.Org, "--project",      options.Project};
  if (token == TokenArgument::Include) {
    argv.push_back("--auth-token");
    argv.push_back(options.AuthToken);
  }
  // The symbols path stays last in both forms, after the optional token pair.
  argv.push_back(symbols);
  return argv;
}

Result<const settings::SentryCliBinary*> currentBinary() {
  return BinaryFor(version::OS(), version::Arch());
}

}  // namespace

const settings::SentryCliBinary* FindBinary(std::string_view os, std::string_view arch) {
  // The first match wins, so an entry with an empty arch hides later entries for the same OS.
  for (const auto& binary : settings::SentryCliBinaries) {
    // An empty arch is a universal executable for every processor of that OS.
    if (binary.os == os && (binary.arch.empty() || binary.arch == arch)) return &binary;
  }
  return nullptr;
}

Result<const settings::SentryCliBinary*> BinaryFor(std::string_view os, std::string_view arch) {
  const auto* binary = FindBinary(os, arch);
  if (binary == nullptr) {
    return Errorf(
        "sentry-cli {} is not available for {}/{}; upload-symbols runs on linux/amd64, "
        "linux/arm64, darwin and windows/amd64",
        settings::SentryCliVersion, os, arch);
  }
  return binary;
}

Result<std::string> getBinaryName() {
  TRY_ASSIGN(const auto* binary, currentBinary());
  return std::string(binary->file_name);
}

std::string DownloadURL(std::string_view file_name) {
  std::string base(settings::SentryCliDownloadBase);
  if constexpr (settings::TestOverrides) {
    if (auto b = platform::GetEnv("MIVRA_TEST_SENTRY_CLI_DOWNLOAD_BASE"); b && !b->empty()) {
      base = std::move(*b);
    }
  }
  return fmt::format("{}/{}/{}", base, settings::SentryCliVersion, file_name);
}

Result<SentryCli> New(const std::vector<Option>& options) {
  SentryCliOptions record = defaultSentryCliOptions();
  // Options run in the given order on a local copy, so a later one overrides an earlier one for
  // the same field, and a refusal leaves no half-configured SentryCli behind.
  for (const auto& option : options) TRY(option(record));
  return SentryCli(std::move(record));
}

Result<std::string> SentryCli::setup() const {
  // Looking up the platform first makes an unsupported one fail before the profile folder is asked
  // for or anything is downloaded.
  TRY_ASSIGN(const auto* binary, currentBinary());
  TRY_ASSIGN(const std::string mivra_dir, config::GetMivraDir());
  std::string path = mivra_dir;
  // The version is a folder of its own, so a changed SentryCliVersion leads to a new path and a
  // fresh download instead of a digest mismatch on the older executable.
  for (std::string_view part : {std::string_view("oss"), std::string_view("sentry-cli"),
                                settings::SentryCliVersion, binary->file_name}) {
    path = base::JoinPath(path, part);
  }

  // Only a missing file leads to a download. A stored file whose digest differs fails this run in
  // VerifyExecutable, which removes it, so the next run comes through this branch.
  if (auto stored = platform::GetFileInfo(path); !stored && stored.error().IsNotFound()) {
    const std::string url = DownloadURL(binary->file_name);
    fmt::print("download sentry-cli from {}\n", url);
    // Flushed so that the line shows before a download that may take a while.
    std::fflush(stdout);
    TRY(DownloadExecutable(url, path, binary->sha256));
  } else {
    // Also when asking failed for another reason: reading the file then
    // reports what is wrong.
    TRY(VerifyExecutable(path, binary->sha256));
  }
  return path;
}

std::vector<std::string> UploadCommand(const SentryCliOptions& options, const std::string& binary,
                                       const std::string& symbols) {
  return UploadArguments(options, binary, symbols, TokenArgument::Include);
}

platform::ProcessOptions UploadProcess(const SentryCliOptions& options, const std::string& binary,
                                       const std::string& symbols) {
  platform::ProcessOptions run;
  run.argv = UploadArguments(options, binary, symbols, TokenArgument::Leave);
  // sentry-cli reads its token from this variable when the option is absent;
  // set explicitly, it also wins over a different value mivra inherited.
  run.environment.push_back({std::string(kTokenVariable), options.AuthToken});
  return run;
}

std::string MaskedCommandLine(const std::vector<std::string>& argv, const std::string& token) {
  std::vector<std::string> shown = argv;
  // Without a token there is nothing to hide, and an empty search text is kept away from
  // ReplaceAll.
  if (!token.empty()) {
    for (auto& item : shown) item = base::ReplaceAll(item, token, kTokenMask);
  }
  return base::BracketedArgs(shown);
}

Status RunUpload(const SentryCliOptions& options, const std::string& binary,
                 const std::string& symbols) {
  // UploadCommand includes the token so that the mask has something to replace; this list is only
  // printed, and the child gets the one from UploadProcess.
  fmt::print("{}\n", MaskedCommandLine(UploadCommand(options, binary, symbols), options.AuthToken));
  std::fflush(stdout);  // before the child writes to the same output

  // In the current folder, which the child inherits.
  TRY(platform::RunProcess(UploadProcess(options, binary, symbols)));
  return Ok();
}

Status SentryCli::UploadSymbols(const std::string& symbols) const {
  // The executable is checked again on each upload, and a failure here returns before the command
  // line is printed or a process started.
  TRY_ASSIGN(const std::string binary, setup());
  return RunUpload(options_, binary, symbols);
}

}  // namespace mivra::core::sentry_cli
