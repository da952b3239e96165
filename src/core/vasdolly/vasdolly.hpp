#pragma once
// Stamps channel ("variant") text into a signed APK and reads it back by
// running the embedded channel tool "VasDolly.jar" with the Java runtime
// ("java" on PATH).

#include <cstdint>
#include <functional>
#include <string>

#include "core/base/errors.hpp"
#include "core/platform/console.hpp"
#include "core/vasdolly/variants_file.hpp"

namespace mivra::core::vasdolly {

// The input of Gen.
struct GenVariantOptions {
  std::string Variant;
  std::string SubVariant;         // may be empty
  std::string ApkFile;            // the source APK
  std::string Output;             // folder for the new APK; empty: the working folder
  std::string NameTemplate = {};  // the new APK's name (see NameTemplate); empty: the default
};

// The input of GenBatch: the variants come from a file, one a line.
struct GenBatchOptions {
  std::string VariantsFile;
  std::string ApkFile;
  std::string Output;
  std::string NameTemplate = {};
};

// The largest APK the channel tool can stamp: ZIP offsets are 32 bits
// unless the archive is ZIP64, which APK signing does not support.
inline constexpr uint64_t kMaxApkSize = 0xffffffffULL;

enum class GetFormat { Lines, JSON };

class VasDolly {
 public:
  // The jar's bytes.
  std::string Jar;
  // Where the result lines go.
  platform::TextStream* Out = &platform::StandardOutput();
  // The folder a new APK goes to when no output folder is given: an
  // absolute path, or "" for the current folder.
  std::string WorkingFolder;
  // The user's home folder, where the jar is kept between runs (StoredJar);
  // without one, each run uses a temporary copy.
  Result<std::string> Home = Error("the home folder was not given");

  // Writes "<variant>[-<subvariant>]_<apk base name>" in the output folder:
  // a copy of the source APK is made under a temporary name beside it, the
  // channel text is stamped into that copy, and the copy is renamed over the
  // name. When the stamp fails, the name gets the plain copy.
  Status Gen(const GenVariantOptions& options) const;

  // Gen for every line of a variants file with one start of java: every
  // name is checked before the first copy; the copies are stamped (in
  // parallel where there are several cores) and each takes its name in the
  // file's order, with Gen's line. A failure on a line ends the run with an
  // error naming the file and the line: the outputs of the lines before it
  // are in place, the failed one's name is left as it was.
  Status GenBatch(const GenBatchOptions& options) const;

  // Prints the APK's channel text, one "&"-separated piece a line; or, as
  // JSON, {"apk", "channel", "variant", "subvariant"} (null where absent).
  Status Get(const std::string& apk_file, GetFormat format = GetFormat::Lines) const;

  // The channel text from the tool's "Channel: <text>,len=<n>" line, or "".
  std::string ExtractVariant(const std::string& output) const;

  // Runs `action` with the path of a temporary copy of the jar
  // ("VasDolly.*.jar" in the temporary folder, owner-only), removed afterwards
  // and on Ctrl-C.
  Status withTempJarFile(const std::function<Status(const std::string& jar_path)>& action) const;

  // Runs `action` with the path of the jar as java is to run it: the copy
  // kept in the user's mivra folder (StoredJar), else a temporary copy.
  Status withJarFile(const std::function<Status(const std::string& jar_path)>& action) const;
};

// Reads the embedded "VasDolly.jar".
Result<VasDolly> NewVasDolly();

// "variant=<v>&subvariant=<s>", or "variant=<v>" without a sub-variant.
std::string ChannelText(const std::string& variant, const std::string& sub_variant);

// Copies `source` to `destination` (created or truncated; its folder is not
// created). Errors: "not exist apk file <source>: ...", "failed to create
// destination file <destination>: ...", "failed to copy file: ...".
Status CopyFile(const std::string& source, const std::string& destination);

}  // namespace mivra::core::vasdolly
