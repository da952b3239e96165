#pragma once
// Uploading debug information files to Sentry by running sentry-cli 2.31.2,
// which is downloaded on first use into the profile folder
// (~/.mivra/oss/sentry-cli/2.31.2/<file name>) and checked before every run.

#include <string>
#include <string_view>
#include <vector>

#include "core/base/errors.hpp"
#include "core/config/settings.hpp"
#include "core/platform/process.hpp"
#include "core/sentry_cli/options.hpp"

namespace mivra::core::sentry_cli {

class SentryCli {
 public:
  explicit SentryCli(SentryCliOptions options) : options_(std::move(options)) {}
  const SentryCliOptions& options() const { return options_; }

  // Makes sure the stored sentry-cli is present and intact, downloading it
  // when it is missing (prints "download sentry-cli from <url>"). Gives back
  // its path.
  Result<std::string> setup() const;

  // Runs "sentry-cli --url <server> debug-files upload --org <org> --project
  // <project> <symbols>" in the current directory with the token in its
  // environment (SENTRY_AUTH_TOKEN), after printing the command line as
  // "... --auth-token ******** <symbols>". A start failure or a non-zero exit
  // ("exit status 1") comes back unchanged.
  Status UploadSymbols(const std::string& symbols) const;

 private:
  SentryCliOptions options_;
};

// Copies the defaults and applies the options in order; the first refusal is
// the error.
Result<SentryCli> New(const std::vector<Option>& options);

// The sentry-cli executable's file name for this platform, or an error naming
// the platform when none is known.
Result<std::string> getBinaryName();

// --- Parts exposed for tests -------------------------------------------------

// The known executable for a platform (version::OS()/Arch() spelling), or
// nullptr.
const config::settings::SentryCliBinary* FindBinary(std::string_view os, std::string_view arch);

// Same, or the error upload-symbols gives on a platform without a known
// executable (before anything is downloaded).
Result<const config::settings::SentryCliBinary*> BinaryFor(std::string_view os,
                                                           std::string_view arch);

// <download base>/2.31.2/<file name>. A test build may replace the base through
// MIVRA_TEST_SENTRY_CLI_DOWNLOAD_BASE.
std::string DownloadURL(std::string_view file_name);

// The argument list of the upload, program first, as it is printed (with
// "--auth-token <token>"; the token masked when printed).
std::vector<std::string> UploadCommand(const SentryCliOptions& options, const std::string& binary,
                                       const std::string& symbols);

// The upload as it is started: UploadCommand without "--auth-token <token>",
// and the token handed over as SENTRY_AUTH_TOKEN in the child's environment,
// where other local users cannot read it (a command line is visible to all
// of them through ps and /proc/<pid>/cmdline).
platform::ProcessOptions UploadProcess(const SentryCliOptions& options, const std::string& binary,
                                       const std::string& symbols);

// The printed form of an argument list: "[a b c]", with every occurrence of
// `token` replaced by a mask.
std::string MaskedCommandLine(const std::vector<std::string>& argv, const std::string& token);

// Prints the masked command line and runs the upload with `binary`.
Status RunUpload(const SentryCliOptions& options, const std::string& binary,
                 const std::string& symbols);

}  // namespace mivra::core::sentry_cli
