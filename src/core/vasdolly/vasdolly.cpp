#include "core/vasdolly/vasdolly.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <langinfo.h>
#include <locale.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string_view>
#include <vector>

#include "core/utils/fd.hpp"
#include "core/utils/file_util.hpp"
#include "core/utils/interrupt.hpp"
#include "core/utils/process.hpp"
#include "core/utils/strings.hpp"
#include "core/vasdolly/embed_assets.hpp"

namespace mivra::core::vasdolly {
namespace {

using utils::OutputMode;
using utils::ProcessOptions;

constexpr std::string_view kJarName = "VasDolly.jar";

// The last element of a path, as the source APK's base name: trailing slashes
// dropped, "." for an empty path.
std::string BaseName(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  if (path.empty()) return ".";
  if (path == "/") return "/";
  const size_t slash = path.find_last_of('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

// The variant and sub-variant become part of the channel text ("&"-separated
// key=value pieces read back one a line) and of a file name.
Status CheckVariant(std::string_view what, const std::string& value) {
  for (const char c : value) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '&' || c == '=' || c == '/' || c == '\\' || byte < 0x20 || byte == 0x7f) {
      return Errorf(
          "invalid {} {}: it must not contain \"&\", \"=\", \"/\", \"\\\" or control characters",
          what, utils::Quote(value));
    }
  }
  return Ok();
}

// Java decodes its arguments and encodes file names in the charset of the C
// library's locale. Under the plain C/POSIX locale that is ASCII, so any other
// byte of a path or channel turns into "?". While java runs under such a
// locale, LC_ALL is set to C.UTF-8 (where the system has it).
class JavaLocale {
 public:
  JavaLocale() {
    if (!NeedsUtf8()) return;
    if (const char* old = std::getenv("LC_ALL")) saved_ = std::string(old);
    changed_ = setenv("LC_ALL", "C.UTF-8", 1) == 0;
  }
  ~JavaLocale() {
    if (!changed_) return;
    if (saved_) {
      setenv("LC_ALL", saved_->c_str(), 1);
    } else {
      unsetenv("LC_ALL");
    }
  }
  JavaLocale(const JavaLocale&) = delete;
  JavaLocale& operator=(const JavaLocale&) = delete;

 private:
  static bool NeedsUtf8() {
    bool ascii = true;
    if (locale_t current = newlocale(LC_CTYPE_MASK, "", locale_t{}); current != locale_t{}) {
      const char* codeset = nl_langinfo_l(CODESET, current);
      ascii = codeset == nullptr || std::strcmp(codeset, "ANSI_X3.4-1968") == 0 ||
              std::strcmp(codeset, "US-ASCII") == 0 || std::strcmp(codeset, "ASCII") == 0;
      freelocale(current);
    }
    if (!ascii) return false;
    locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_t{});
    if (utf8 == locale_t{}) return false;
    freelocale(utf8);
    return true;
  }

  bool changed_ = false;
  std::optional<std::string> saved_;
};

Result<utils::ProcessOutput> RunJava(std::vector<std::string> args, OutputMode stdout_mode) {
  ProcessOptions options;
  options.argv = std::move(args);
  options.argv.insert(options.argv.begin(), "java");
  options.stdout_mode = stdout_mode;
  options.stderr_mode = OutputMode::Discard;
  JavaLocale locale;
  return utils::RunProcess(options);
}

// The system's temporary folder: $TMPDIR, else /tmp.
std::string TempFolder() {
  const char* dir = std::getenv("TMPDIR");
  return dir != nullptr && *dir != '\0' ? dir : "/tmp";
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
  const std::string base = BaseName(apk_file);
  if (sub_variant.empty()) return fmt::format("{}_{}", variant, base);
  return fmt::format("{}-{}_{}", variant, sub_variant, base);
}

Status CopyFile(const std::string& source, const std::string& destination) {
  utils::Fd in(open(source.c_str(), O_RDONLY | O_CLOEXEC));
  if (!in.valid()) {
    const Error e = LastSystemError("open", source);
    return Wrapf(e, "not exist apk file {}: {}", source, e);
  }
  struct stat source_stat {};
  if (fstat(in.get(), &source_stat) != 0) {
    const Error e = LastSystemError("stat", source);
    return Wrapf(e, "not exist apk file {}: {}", source, e);
  }
  if (S_ISDIR(source_stat.st_mode)) {
    const Error e = SystemError("read", source, EISDIR);
    return Wrapf(e, "not exist apk file {}: {}", source, e);
  }

  // Truncated only once it is known not to be the source itself.
  utils::Fd out(open(destination.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666));
  if (!out.valid()) {
    const Error e = LastSystemError("open", destination);
    return Wrapf(e, "failed to create destination file {}: {}", destination, e);
  }
  struct stat destination_stat {};
  if (fstat(out.get(), &destination_stat) == 0 && destination_stat.st_dev == source_stat.st_dev &&
      destination_stat.st_ino == source_stat.st_ino) {
    const Error e = Errorf("open {}: it is the source file itself", destination);
    return Wrapf(e, "failed to create destination file {}: {}", destination, e);
  }
  if (ftruncate(out.get(), 0) != 0) {
    const Error e = LastSystemError("truncate", destination);
    return Wrapf(e, "failed to create destination file {}: {}", destination, e);
  }

  if (auto copied = utils::CopyFdContents(in.get(), out.get(), source, destination); !copied) {
    return Wrapf(copied.error(), "failed to copy file: {}", copied.error());
  }
  if (out.Close() != 0) {
    const Error e = LastSystemError("close", destination);
    return Wrapf(e, "failed to copy file: {}", e);
  }
  return Ok();
}

Status VasDolly::withTempJarFile(
    const std::function<Status(const std::string& jar_path)>& action) const {
  std::string path = utils::JoinPath(TempFolder(), "VasDolly.XXXXXX.jar");
  const int raw = mkstemps(path.data(), 4);
  if (raw < 0) return LastSystemError("open", path);
  utils::CleanupRegistration registration(path);
  struct Remove {
    const std::string& path;
    ~Remove() { unlink(path.c_str()); }  // a failure to remove is ignored
  } remove{path};

  utils::Fd fd(raw);
  TRY(utils::WriteAll(fd.get(), Jar, path));
  if (fd.Close() != 0) return LastSystemError("close", path);
  return action(path);
}

Status VasDolly::Gen(const GenVariantOptions& options) const {
  // A game's channel reader trims surrounding whitespace, so the stamp holds
  // the trimmed texts: get-variant then prints what the game reads, and the
  // file name carries the same texts.
  const std::string variant(utils::TrimSpace(options.Variant));
  const std::string sub_variant(utils::TrimSpace(options.SubVariant));
  TRY(CheckVariant("variant", variant));
  TRY(CheckVariant("sub-variant", sub_variant));
  const std::string channel = ChannelText(variant, sub_variant);
  const std::string file_name = VariantFileName(variant, sub_variant, options.ApkFile);

  std::string folder = options.Output;
  if (folder.empty()) {
    std::vector<char> buffer(PATH_MAX);
    if (getcwd(buffer.data(), buffer.size()) == nullptr) {
      const Error e = LastSystemError("getwd", "");
      return Wrapf(e, "failed to get current directory: {}", e);
    }
    folder = buffer.data();
  }
  const std::string destination = utils::CleanPath(folder + "/" + file_name);

  TRY(CopyFile(options.ApkFile, destination));
  TRY(withTempJarFile([&](const std::string& jar) -> Status {
    auto run = RunJava({"-jar", jar, "put", "-c", channel, options.ApkFile, destination},
                       OutputMode::Discard);
    if (!run) return run.error();
    return Ok();
  }));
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
  for (const std::string& piece : utils::Split(variant, "&")) fmt::print("{}\n", piece);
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
