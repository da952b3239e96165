#include "core/vasdolly/vasdolly.hpp"

#include <fmt/format.h>

#include <optional>
#include <string_view>
#include <system_error>
#include <vector>

#include "core/base/path_text.hpp"
#include "core/base/strings.hpp"
#include "core/platform/copy_file.hpp"
#include "core/platform/env.hpp"
#include "core/platform/files.hpp"
#include "core/platform/process.hpp"
#include "core/platform/signals.hpp"
#include "core/platform/staged_file.hpp"
#include "core/platform/temp_files.hpp"
#include "core/vasdolly/embed_assets.hpp"

namespace mivra::core::vasdolly {
namespace {

using platform::OutputMode;
using platform::ProcessOptions;

constexpr std::string_view kJarName = "VasDolly.jar";

// The variant and sub-variant become part of the channel text ("&"-separated
// key=value pieces read back one a line) and of a file name.
Status CheckVariant(std::string_view what, const std::string& value) {
  for (const char c : value) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '&' || c == '=' || c == '/' || c == '\\' || byte < 0x20 || byte == 0x7f) {
      return Errorf(
          "invalid {} {}: it must not contain \"&\", \"=\", \"/\", \"\\\" or control characters",
          what, base::Quote(value));
    }
  }
  return Ok();
}

Result<platform::ProcessOutput> RunJava(std::vector<std::string> args, OutputMode stdout_mode) {
  ProcessOptions options;
  options.argv = std::move(args);
  options.argv.insert(options.argv.begin(), "java");
  options.stdout_mode = stdout_mode;
  options.stderr_mode = OutputMode::Discard;
  // Java decodes its arguments and encodes file names in the charset of the
  // C library's locale; under a plain ASCII locale any other byte of a path
  // or channel would turn into "?".
  options.environment = platform::Utf8LocaleForChild();
  return platform::RunProcess(options);
}

}  // namespace

Result<VasDolly> NewVasDolly() {
  TRY_ASSIGN(std::string jar, EmbedAssetsFS::ReadFile(kJarName));
  return VasDolly{std::move(jar)};
}

std::string ChannelText(const std::string& variant, const std::string& sub_variant) {
  if (sub_variant.empty()) return fmt::format("variant={}", variant);
  return fmt::format("variant={}&subvariant={}", variant, sub_variant);
}

std::string VariantFileName(const std::string& variant, const std::string& sub_variant,
                            const std::string& apk_file) {
  // The source APK's base name, trailing separators dropped.
  const std::string apk_name = base::BaseName(apk_file, base::kNativePathStyle);
  if (sub_variant.empty()) return fmt::format("{}_{}", variant, apk_name);
  return fmt::format("{}-{}_{}", variant, sub_variant, apk_name);
}

Status CopyFile(const std::string& source, const std::string& destination) {
  // The destination's folder must exist; it is truncated only once it is
  // known not to be the source itself.
  platform::CopyOptions options;
  options.mode = 0666;
  options.folders = platform::MissingFolders::Fail;
  const Status copied = platform::CopyFile(source, destination, options);
  if (copied) return Ok();
  const Error& e = copied.error();
  switch (platform::CopyStageOf(e).value_or(platform::CopyStage::WriteDestination)) {
    case platform::CopyStage::OpenSource:
      return Wrapf(e, "not exist apk file {}: {}", source, e);
    case platform::CopyStage::MakeFolder:
    case platform::CopyStage::OpenDestination:
      return Wrapf(e, "failed to create destination file {}: {}", destination, e);
    case platform::CopyStage::ReadSource:
    case platform::CopyStage::WriteDestination:
      break;
  }
  return Wrapf(e, "failed to copy file: {}", e);
}

namespace {

// The stage of a failed copy in gen-variant's words. A temporary that
// cannot be created is reported under the destination's name, which is the
// name the user knows (the reason is the folder's either way).
Error GenCopyError(const Error& e, const std::string& source, const std::string& destination) {
  switch (platform::CopyStageOf(e).value_or(platform::CopyStage::WriteDestination)) {
    case platform::CopyStage::OpenSource:
      return Wrapf(e, "not exist apk file {}: {}", source, e);
    case platform::CopyStage::MakeFolder:
    case platform::CopyStage::OpenDestination: {
      std::error_code code;
      for (std::optional<Error> c = e; c && !code; c = c->Cause()) code = c->Code();
      const Error cause = code ? SystemError("open", destination, code) : e;
      return Wrapf(e, "failed to create destination file {}: {}", destination, cause);
    }
    case platform::CopyStage::ReadSource:
    case platform::CopyStage::WriteDestination:
      break;
  }
  return Wrapf(e, "failed to copy file: {}", e);
}

// A new temporary beside `destination` holding a plain copy of `source`:
// as a shared clone where the file system offers one, else copied in the
// kernel. Not flushed: the channel tool flushes the whole file after its
// stamp.
Result<platform::StagedFile> StagePlainCopy(const std::string& source,
                                            const std::string& destination) {
  platform::CopyOptions options;
  options.mode = 0666;
  options.folders = platform::MissingFolders::Fail;
  options.existing = platform::ExistingFile::Fail;
  constexpr int kNameAttempts = 10;
  for (int attempt = 1;; ++attempt) {
    platform::StagedFile staged = platform::StagedFile::Beside(destination);
    const Status copied = platform::CopyFile(source, staged.path(), options);
    if (copied) return staged;
    if (copied.error().Is(std::errc::file_exists) && attempt < kNameAttempts) {
      staged.Disown();  // someone else's file: try another name
      continue;
    }
    if (copied.error().Is(std::errc::file_exists)) staged.Disown();
    return GenCopyError(copied.error(), source, destination);
  }
}

// Makes the temporary the plain copy again after a failed stamp (the tool
// may have cut or rewritten its tail), flushed, so that the destination
// gets the unstamped copy as it always did.
Status RestorePlainCopy(const std::string& source, const platform::StagedFile& staged) {
  platform::CopyOptions options;
  options.mode = 0666;
  options.folders = platform::MissingFolders::Fail;
  options.flush = platform::FlushToStorage::Yes;
  return platform::CopyFile(source, staged.path(), options);
}

}  // namespace

Status VasDolly::withTempJarFile(
    const std::function<Status(const std::string& jar_path)>& action) const {
  // Removed when it goes out of scope; a failure to remove is ignored.
  TRY_ASSIGN(platform::TempFile jar,
             platform::CreateTempFile(platform::TempDirectory(), "VasDolly.", ".jar"));
  TRY(jar.Write(Jar));
  TRY(jar.Close());
  return action(jar.path());
}

Status VasDolly::Gen(const GenVariantOptions& options) const {
  // A game's channel reader trims surrounding whitespace, so the stamp holds
  // the trimmed texts: get-variant then prints what the game reads, and the
  // file name carries the same texts.
  const std::string variant(base::TrimSpace(options.Variant));
  const std::string sub_variant(base::TrimSpace(options.SubVariant));
  TRY(CheckVariant("variant", variant));
  TRY(CheckVariant("sub-variant", sub_variant));
  const std::string channel = ChannelText(variant, sub_variant);
  const std::string file_name = VariantFileName(variant, sub_variant, options.ApkFile);

  std::string folder = options.Output;
  if (folder.empty()) {
    auto cwd = platform::CurrentDirectory();
    if (!cwd) return Wrapf(cwd.error(), "failed to get current directory: {}", cwd.error());
    folder = std::move(*cwd);
  }
  const std::string destination = base::CleanPath(folder + "/" + file_name);

  // The stamped APK is made under a temporary name beside the destination
  // and renamed over it only when complete, so that the destination never
  // holds part of a file, whenever the run is killed. The rename replaces
  // the name: a link standing there is not written through.
  if (auto existing = platform::GetLinkInfo(destination);
      existing && existing->type == platform::FileType::Directory) {
    const Error cause = SystemError("open", destination, EISDIR);
    return Wrapf(cause, "failed to create destination file {}: {}", destination, cause);
  }
  TRY_ASSIGN(platform::StagedFile staged, StagePlainCopy(options.ApkFile, destination));
  const Status stamped = withTempJarFile([&](const std::string& jar) -> Status {
    // The tool stamps a byte copy of the source in place: only its tail is
    // rewritten, and the whole file flushed.
    auto run = RunJava({"-jar", jar, "put", "-c", channel, options.ApkFile, staged.path()},
                       OutputMode::Discard);
    if (!run) return run.error();
    return Ok();
  });
  if (!stamped) {
    // Interrupted: the temporary goes and the destination stays as it was.
    if (platform::InterruptSignal() != 0) return stamped;
    // Otherwise the destination gets the unstamped copy, as it always has.
    if (const Status restored = RestorePlainCopy(options.ApkFile, staged); !restored) {
      return Wrapf(stamped.error(), "{}; the unstamped copy could not be made either: {}",
                   stamped.error(), restored.error());
    }
    if (const Status placed = staged.Commit(); !placed) {
      return Wrapf(stamped.error(), "{}; the unstamped copy could not be put in place: {}",
                   stamped.error(), placed.error());
    }
    return stamped;
  }
  TRY(staged.Commit());
  fmt::print("finished to gen new apk, filepath={}\n", destination);
  return Ok();
}

Status VasDolly::Get(const std::string& apk_file) const {
  std::string output;
  TRY(withTempJarFile([&](const std::string& jar) -> Status {
    auto run = RunJava({"-jar", jar, "get", "-c", apk_file}, OutputMode::Capture);
    if (!run) return Wrapf(run.error(), "failed to run command: {}", run.error());
    output = std::move(run->captured_stdout);
    return Ok();
  }));
  const std::string variant = ExtractVariant(output);
  if (variant.empty()) return Ok();
  for (const std::string& piece : base::Split(variant, "&")) fmt::print("{}\n", piece);
  return Ok();
}

std::string VasDolly::ExtractVariant(const std::string& output) const {
  // The first "Channel: " from which the same line holds ",len=" and a digit;
  // the text runs to the last such ",len=" of that line.
  constexpr std::string_view kPrefix = "Channel: ";
  constexpr std::string_view kLength = ",len=";
  for (size_t at = output.find(kPrefix); at != std::string::npos;
       at = output.find(kPrefix, at + 1)) {
    const size_t start = at + kPrefix.size();
    size_t end = output.find('\n', start);
    if (end == std::string::npos) end = output.size();
    for (size_t k = output.rfind(kLength, end); k != std::string::npos && k >= start;
         k = k == 0 ? std::string::npos : output.rfind(kLength, k - 1)) {
      const size_t digit = k + kLength.size();
      if (digit < end && output[digit] >= '0' && output[digit] <= '9') {
        return output.substr(start, k - start);
      }
    }
  }
  return "";
}

}  // namespace mivra::core::vasdolly
