#include "core/vasdolly/vasdolly.hpp"

#include <fmt/format.h>

#include <filesystem>
#include <iterator>
#include <map>
#include <optional>
#include <string_view>
#include <system_error>
#include <vector>

#include "core/base/json.hpp"
#include "core/base/path_text.hpp"
#include "core/base/strings.hpp"
#include "core/platform/atomic_file.hpp"
#include "core/platform/build_target.hpp"
#include "core/platform/copy_file.hpp"
#include "core/platform/env.hpp"
#include "core/platform/file_identity.hpp"
#include "core/platform/files.hpp"
#include "core/platform/path.hpp"
#include "core/platform/process.hpp"
#include "core/platform/signals.hpp"
#include "core/platform/temp_files.hpp"
#include "core/vasdolly/embed_assets.hpp"
#include "core/vasdolly/jar_store.hpp"

namespace mivra::core::vasdolly {
namespace {

using platform::OutputMode;
using platform::ProcessOptions;

constexpr std::string_view kJarName = "VasDolly.jar";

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
  VasDolly vasdolly;
  vasdolly.Jar = std::move(jar);
  return vasdolly;
}

std::string ChannelText(const std::string& variant, const std::string& sub_variant) {
  if (sub_variant.empty()) return fmt::format("variant={}", variant);
  return fmt::format("variant={}&subvariant={}", variant, sub_variant);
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

// The folder outputs go to: `output`, else `working_folder`, else the
// current directory.
Result<std::string> OutputFolder(const std::string& output, const std::string& working_folder) {
  if (!output.empty()) return output;
  if (!working_folder.empty()) return working_folder;
  auto cwd = platform::CurrentDirectory();
  if (!cwd) return Wrapf(cwd.error(), "failed to get current directory: {}", cwd.error());
  return std::move(*cwd);
}

// The checks of a source APK that come before any copy. A source that
// cannot be looked at is left to the copy, which names the problem.
Status CheckSourceSize(const std::string& source) {
  auto identity = platform::GetFileIdentity(source);
  if (!identity || identity->size <= kMaxApkSize) return Ok();
  return Errorf(
      "the APK {} is 4 GiB or larger ({} bytes): it would need ZIP64, which APK signing does not "
      "support",
      source, identity->size);
}

// The checks of an output name that come before any copy: a name made by a
// template is one plain file name (the default names are, by their making),
// the destination no folder and not the source itself.
Status CheckDestination(const NameTemplate& names, const std::string& name,
                        const std::string& destination, const std::string& source) {
  if (!names.IsDefault() && !base::IsPlainPathComponent(name)) {
    return Errorf("invalid output name {}: it must be a single file name in the output folder",
                  base::Quote(name));
  }
  auto existing = platform::GetLinkInfo(destination);
  if (!existing) return Ok();
  if (existing->type == platform::FileType::Directory) {
    const Error cause = SystemError("open", destination, EISDIR);
    return Wrapf(cause, "failed to create destination file {}: {}", destination, cause);
  }
  // The rename at the end replaces the name: a link standing there, or
  // another name of the source, is replaced and not written through; the
  // name the source path leads to would lose the source.
  if (existing->type == platform::FileType::Symlink) return Ok();
  auto from = platform::GetFileIdentity(source);
  auto to = platform::GetFileIdentity(destination);
  if (!from || !to || from->device != to->device || from->file != to->file) return Ok();
  std::error_code ec;
  const auto source_entry = std::filesystem::canonical(platform::NativePath(source), ec);
  const auto destination_entry = std::filesystem::canonical(platform::NativePath(destination), ec);
  if (!ec && source_entry != destination_entry) return Ok();
  return Errorf("the output {} is the source APK itself", destination);
}

// The JVM of a batch keeps its memory small whatever the number of APKs:
// the tool streams every file and holds a few small buffers per stamp, so
// a small heap collected by one thread is plenty.
constexpr std::string_view kBatchJvmOptions[] = {"-XX:+UseSerialGC", "-Xmx32m"};

// How many bytes of arguments one java command line may take: Windows
// allows 32767 characters in all; elsewhere a megabyte leaves room for the
// environment within the usual limit.
size_t CommandLineBudget() { return platform::TargetOS() == "windows" ? 30000 : size_t{1} << 20; }

// What a temporary's name adds to its destination's (".", ".mivra-tmp-"
// and the random part), with room to spare.
constexpr size_t kStagedNameExtra = 40;

// Bytes an argument takes on a command line, with its quotes and space.
size_t ArgumentCost(const std::string& arg) { return arg.size() + 3; }

// One result line of the tool's batch: "<n>\t<status>[\t<text>]".
struct BatchResult {
  std::string status;  // "ok", "error" or "skipped"
  std::string text;
};

std::string Unescape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\' || i + 1 == text.size()) {
      out.push_back(text[i]);
      continue;
    }
    const char c = text[++i];
    out.push_back(c == 'n' ? '\n' : c == 'r' ? '\r' : c == 't' ? '\t' : c);
  }
  return out;
}

// The tool's result lines for `count` commands, in order.
Result<std::vector<BatchResult>> ParseBatchOutput(std::string_view output, size_t count) {
  std::vector<BatchResult> results;
  for (std::string line : base::Split(output, "\n")) {
    if (results.size() == count) break;
    // Java ends its lines with CR LF on Windows.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const auto fields = base::Split(line, "\t");
    if (fields.size() < 2 || fields[0] != std::to_string(results.size() + 1)) continue;
    BatchResult r{fields[1], ""};
    if (fields.size() > 2) r.text = Unescape(line.substr(fields[0].size() + fields[1].size() + 2));
    results.push_back(std::move(r));
  }
  if (results.size() < count) {
    return Errorf("the channel tool gave {} results for {} APKs", results.size(), count);
  }
  return results;
}

// One line of a batch, checked and named.
struct PlannedOutput {
  const VariantLine* line;
  std::string channel;
  std::string destination;
};

Error LineError(const std::string& file, const VariantLine& line, const Error& e) {
  return Wrapf(e, "{}:{}: {}", file, line.Line, e);
}

// Copies, stamps and puts in place the outputs of `planned`, which fit one
// java command line, and prints each one's line. The first failure ends it.
Status StampTogether(const std::vector<PlannedOutput>& planned, const std::string& jar,
                     const GenBatchOptions& options, platform::TextStream& out) {
  std::vector<platform::StagedFile> staged;
  staged.reserve(planned.size());
  std::optional<Error> copy_failure;
  for (const PlannedOutput& p : planned) {
    auto copy = StagePlainCopy(options.ApkFile, p.destination);
    if (!copy) {
      copy_failure = LineError(options.VariantsFile, *p.line, copy.error());
      break;
    }
    staged.push_back(std::move(*copy));
  }
  std::vector<BatchResult> results;
  if (!staged.empty()) {
    std::vector<std::string> args(std::begin(kBatchJvmOptions), std::end(kBatchJvmOptions));
    // Up to one stamp per core at a time; none started after a failure.
    args.insert(args.end(), {"-jar", jar, "batch", "-j", "0", "--stop-after-failure"});
    for (size_t i = 0; i < staged.size(); ++i) {
      args.insert(args.end(), {"put", "-c", planned[i].channel, options.ApkFile, staged[i].path()});
    }
    auto run = RunJava(std::move(args), OutputMode::Capture);
    if (!run) {
      if (platform::InterruptSignal() != 0) return run.error();
      return LineError(options.VariantsFile, *planned[0].line, run.error());
    }
    auto parsed = ParseBatchOutput(run->captured_stdout, staged.size());
    if (!parsed) return LineError(options.VariantsFile, *planned[0].line, parsed.error());
    results = std::move(*parsed);
  }
  for (size_t i = 0; i < staged.size(); ++i) {
    const PlannedOutput& p = planned[i];
    if (results[i].status != "ok") {
      // The tool names the temporary it stamped; the user knows the output.
      const std::string why =
          results[i].status == "error"
              ? base::ReplaceAll(results[i].text, staged[i].path(), p.destination)
              : "not stamped";
      return LineError(options.VariantsFile, *p.line,
                       Errorf("failed to stamp {}: {}", p.destination, why));
    }
    if (const Status placed = staged[i].Commit(); !placed) {
      return LineError(options.VariantsFile, *p.line, placed.error());
    }
    out.Print("finished to gen new apk, filepath={}\n", p.destination);
  }
  if (copy_failure) return *copy_failure;
  return Ok();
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

Status VasDolly::withJarFile(
    const std::function<Status(const std::string& jar_path)>& action) const {
  if (const auto stored = StoredJar(Jar, Home)) return action(*stored);
  return withTempJarFile(action);
}

Status VasDolly::Gen(const GenVariantOptions& options) const {
  // A game's channel reader trims surrounding whitespace, so the stamp holds
  // the trimmed texts: get-variant then prints what the game reads, and the
  // file name carries the same texts.
  const std::string variant(base::TrimSpace(options.Variant));
  const std::string sub_variant(base::TrimSpace(options.SubVariant));
  TRY(CheckVariant("variant", variant));
  TRY(CheckVariant("sub-variant", sub_variant));
  TRY_ASSIGN(const NameTemplate names, NameTemplate::Parse(options.NameTemplate));
  const std::string channel = ChannelText(variant, sub_variant);
  const std::string file_name = names.Format(variant, sub_variant, options.ApkFile);
  TRY_ASSIGN(const std::string folder, OutputFolder(options.Output, WorkingFolder));
  const std::string destination = base::CleanPath(folder + "/" + file_name);

  // The stamped APK is made under a temporary name beside the destination
  // and renamed over it only when complete, so that the destination never
  // holds part of a file, whenever the run is killed.
  TRY(CheckDestination(names, file_name, destination, options.ApkFile));
  TRY(CheckSourceSize(options.ApkFile));
  TRY_ASSIGN(platform::StagedFile staged, StagePlainCopy(options.ApkFile, destination));
  bool tool_started = false;
  const Status stamped = withJarFile([&](const std::string& jar) -> Status {
    TRY(platform::LookPath("java"));
    tool_started = true;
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
    // Otherwise the destination gets the unstamped copy, as it always has:
    // made again if the tool may have changed it.
    if (tool_started) {
      if (const Status restored = RestorePlainCopy(options.ApkFile, staged); !restored) {
        return Wrapf(stamped.error(), "{}; the unstamped copy could not be made either: {}",
                     stamped.error(), restored.error());
      }
    }
    if (const Status placed = staged.Commit(); !placed) {
      return Wrapf(stamped.error(), "{}; the unstamped copy could not be put in place: {}",
                   stamped.error(), placed.error());
    }
    return stamped;
  }
  TRY(staged.Commit());
  Out->Print("finished to gen new apk, filepath={}\n", destination);
  return Ok();
}

Status VasDolly::GenBatch(const GenBatchOptions& options) const {
  constexpr uint64_t kMaxVariantsFileSize = 16 << 20;
  auto text = platform::ReadFile(options.VariantsFile, kMaxVariantsFileSize);
  if (!text) {
    return Wrapf(text.error(), "failed to read variants file {}: {}", options.VariantsFile,
                 text.error());
  }
  TRY_ASSIGN(const std::vector<VariantLine> lines, ParseVariantsFile(*text, options.VariantsFile));
  TRY_ASSIGN(const NameTemplate names, NameTemplate::Parse(options.NameTemplate));
  TRY_ASSIGN(const std::string folder, OutputFolder(options.Output, WorkingFolder));

  // Everything is checked before the first copy.
  if (auto source = platform::GetFileInfo(options.ApkFile); !source) {
    return Wrapf(source.error(), "not exist apk file {}: {}", options.ApkFile, source.error());
  } else if (source->type == platform::FileType::Directory) {
    const Error cause = SystemError("read", options.ApkFile, EISDIR);
    return Wrapf(cause, "not exist apk file {}: {}", options.ApkFile, cause);
  }
  TRY(CheckSourceSize(options.ApkFile));
  std::vector<PlannedOutput> planned;
  std::map<std::string, size_t> lines_by_name;
  for (const VariantLine& line : lines) {
    const std::string name = names.Format(line.Variant, line.SubVariant, options.ApkFile);
    const std::string destination = base::CleanPath(folder + "/" + name);
    if (auto [at, added] = lines_by_name.emplace(OutputNameKey(name), line.Line); !added) {
      return LineError(
          options.VariantsFile, line,
          Errorf("the output name {} is also that of line {}", base::Quote(name), at->second));
    }
    if (const Status ok = CheckDestination(names, name, destination, options.ApkFile); !ok) {
      return LineError(options.VariantsFile, line, ok.error());
    }
    planned.push_back({&line, ChannelText(line.Variant, line.SubVariant), destination});
  }
  TRY(platform::LookPath("java"));

  return withJarFile([&](const std::string& jar) -> Status {
    // As many outputs at a time as one command line of java can name:
    // all of them, but for thousands of lines (or hundreds on Windows).
    const size_t budget = CommandLineBudget();
    size_t next = 0;
    while (next < planned.size()) {
      std::vector<PlannedOutput> group;
      size_t cost = ArgumentCost(jar) + 200;
      do {
        const PlannedOutput& p = planned[next];
        // put -c <channel> <source> <temporary beside the destination>
        cost += ArgumentCost(p.channel) + ArgumentCost(options.ApkFile) +
                ArgumentCost(p.destination) + kStagedNameExtra + 10;
        if (!group.empty() && cost > budget) break;
        group.push_back(p);
        ++next;
      } while (next < planned.size());
      TRY(StampTogether(group, jar, options, *Out));
    }
    return Ok();
  });
}

Status VasDolly::Get(const std::string& apk_file, GetFormat format) const {
  std::string output;
  TRY(withJarFile([&](const std::string& jar) -> Status {
    auto run = RunJava({"-jar", jar, "get", "-c", apk_file}, OutputMode::Capture);
    if (!run) return Wrapf(run.error(), "failed to run command: {}", run.error());
    output = std::move(run->captured_stdout);
    return Ok();
  }));
  const std::string variant = ExtractVariant(output);
  if (format == GetFormat::JSON) {
    base::JsonValue channel = nullptr, variant_value = nullptr, sub_variant = nullptr;
    if (!variant.empty()) {
      channel = variant;
      for (const std::string& piece : base::Split(variant, "&")) {
        const size_t eq = piece.find('=');
        const std::string key = piece.substr(0, eq);
        const std::string value = eq == std::string::npos ? "" : piece.substr(eq + 1);
        if (key == "variant" && variant_value.is_null()) variant_value = value;
        if (key == "subvariant" && sub_variant.is_null()) sub_variant = value;
      }
    }
    base::JsonValue out = base::JsonValue::object();
    out["apk"] = apk_file;
    out["channel"] = channel;
    out["variant"] = variant_value;
    out["subvariant"] = sub_variant;
    Out->Print("{}\n", base::WriteJSON(out));
    return Ok();
  }
  if (variant.empty()) return Ok();
  for (const std::string& piece : base::Split(variant, "&")) Out->Print("{}\n", piece);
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
