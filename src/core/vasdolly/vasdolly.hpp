#pragma once
// Stamps channel ("variant") text into a signed APK and reads it back by
// running the embedded channel tool "VasDolly.jar" with the Java runtime
// ("java" on PATH).

#include <functional>
#include <string>

#include "core/base/errors.hpp"

namespace mivra::core::vasdolly {

// The input of Gen.
struct GenVariantOptions {
  std::string Variant;
  std::string SubVariant;  // may be empty
  std::string ApkFile;     // the source APK
  std::string Output;      // folder for the new APK; empty: the current directory
};

class VasDolly {
 public:
  // The jar's bytes.
  std::string Jar;

  // Writes "<variant>[-<subvariant>]_<apk base name>" in the output folder:
  // a copy of the source APK is made under a temporary name beside it, the
  // channel text is stamped into that copy, and the copy is renamed over the
  // name. When the stamp fails, the name gets the plain copy.
  Status Gen(const GenVariantOptions& options) const;

  // Prints the APK's channel text, one "&"-separated piece a line.
  Status Get(const std::string& apk_file) const;

  // The channel text from the tool's "Channel: <text>,len=<n>" line, or "".
  std::string ExtractVariant(const std::string& output) const;

  // Runs `action` with the path of a temporary copy of the jar
  // ("VasDolly.*.jar" in the temporary folder, owner-only), removed afterwards
  // and on Ctrl-C.
  Status withTempJarFile(const std::function<Status(const std::string& jar_path)>& action) const;
};

// Reads the embedded "VasDolly.jar".
Result<VasDolly> NewVasDolly();

// "variant=<v>&subvariant=<s>", or "variant=<v>" without a sub-variant.
std::string ChannelText(const std::string& variant, const std::string& sub_variant);

// "<v>-<s>_<base>", or "<v>_<base>" without a sub-variant; base is the last
// path element of `apk_file`.
std::string VariantFileName(const std::string& variant, const std::string& sub_variant,
                            const std::string& apk_file);

// Copies `source` to `destination` (created or truncated; its folder is not
// created). Errors: "not exist apk file <source>: ...", "failed to create
// destination file <destination>: ...", "failed to copy file: ...".
Status CopyFile(const std::string& source, const std::string& destination);

}  // namespace mivra::core::vasdolly
