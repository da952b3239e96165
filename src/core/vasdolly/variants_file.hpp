#pragma once
// The text side of stamping many variants in one run: the variants file (one
// variant a line) and the template that names each output.

#include <string>
#include <string_view>
#include <vector>

#include "core/base/errors.hpp"

namespace mivra::core::vasdolly {

// One line of a variants file that names a variant.
struct VariantLine {
  size_t Line = 0;         // 1-based, counting every line of the file
  std::string Variant;     // trimmed, never empty
  std::string SubVariant;  // trimmed; empty: none
};

// Reads a variants file's text: UTF-8 (a leading byte-order mark is
// skipped), lines ending in LF or CRLF; blank lines and lines whose first
// non-blank character is "#" are skipped; any other line is `variant` or
// `variant<TAB>subvariant`, each field trimmed. Errors name `file` and the
// line: "<file>:<line>: ...". A file without any variant is an error too.
Result<std::vector<VariantLine>> ParseVariantsFile(std::string_view text, const std::string& file);

// Refuses a variant or sub-variant that would break the channel text or the
// file name: `invalid variant "a&b": it must not contain ...`.
Status CheckVariant(std::string_view what, std::string_view value);

// The name of an output, made from a template with the placeholders
// {variant}, {subvariant}, {base} (the source APK's file name) and
// {basename} (that name without a final ".apk"), or, for an empty
// template, the default name (VariantFileName).
class NameTemplate {
 public:
  // Error: `invalid --name-template "...": ...` for an unknown placeholder
  // or a brace that opens or closes none.
  static Result<NameTemplate> Parse(std::string_view text);

  std::string Format(const std::string& variant, const std::string& sub_variant,
                     const std::string& apk_file) const;

  // Whether names are the default ones (an empty template).
  bool IsDefault() const { return pieces_.empty(); }

 private:
  struct Piece {
    bool placeholder = false;
    std::string text;  // literal text, or the placeholder's name
  };
  std::vector<Piece> pieces_;  // empty: the default name
};

// "<v>-<s>_<base>", or "<v>_<base>" without a sub-variant; base is the last
// path element of `apk_file`.
std::string VariantFileName(const std::string& variant, const std::string& sub_variant,
                            const std::string& apk_file);

// What two output names share when they are the same file on a file system
// that ignores case (Windows, macOS): the name with ASCII letters in lower
// case. Outputs of one run are kept apart by it on every system, so that a
// variants file gives the same outputs everywhere.
std::string OutputNameKey(std::string_view name);

}  // namespace mivra::core::vasdolly
