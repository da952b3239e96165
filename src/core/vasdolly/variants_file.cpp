/*
 * Turns the text of a variants file into checked entries and builds the output name for each.
 * Parsing goes line by line and stops at the first bad one, so a caller gets either every entry or
 * one error naming the line. A name template is split once into literal and placeholder pieces,
 * which Format then joins for each variant. GenBatch uses OutputNameKey on the finished names to
 * find two lines that would write the same output.
 */
#include "core/vasdolly/variants_file.hpp"

#include <fmt/format.h>

#include "core/base/path_text.hpp"
#include "core/base/strings.hpp"

namespace mivra::core::vasdolly {
namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

Error LineError(const std::string& file, size_t line, std::string_view message) {
  return Errorf("{}:{}: {}", file, line, message);
}

}  // namespace

// An empty value passes, which is how a line without a sub-variant gets through; ParseVariantsFile
// refuses an empty variant itself.
Status CheckVariant(std::string_view what, std::string_view value) {
  for (const char c : value) {
    // Where char is signed, bytes of non-ASCII UTF-8 text are negative and would count as control
    // characters without this cast.
    const auto byte = static_cast<unsigned char>(c);
    if (c == '&' || c == '=' || c == '/' || c == '\\' || byte < 0x20 || byte == 0x7f) {
      return Errorf(
          "invalid {} {}: it must not contain \"&\", \"=\", \"/\", \"\\\" or control characters",
          what, base::Quote(value));
    }
  }
  return Ok();
}

Result<std::vector<VariantLine>> ParseVariantsFile(std::string_view text, const std::string& file) {
  // Left in place, the mark would become part of the first variant or hide a leading "#".
  if (text.starts_with(kByteOrderMark)) text.remove_prefix(kByteOrderMark.size());
  std::vector<VariantLine> lines;
  size_t number = 0;
  while (!text.empty()) {
    ++number;
    const size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    // A last line without a newline takes all that is left; npos + 1 would wrap to 0, remove
    // nothing and loop forever.
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (!base::IsValidUtf8(line)) return LineError(file, number, "not valid UTF-8");
    const std::string_view content = base::TrimSpace(line);
    if (content.empty() || content.front() == '#') continue;

    // Fields are cut from the untrimmed line, so a leading tab gives an empty variant and an
    // error, instead of moving the sub-variant into first place.
    const size_t tab = line.find('\t');
    VariantLine entry;
    entry.Line = number;
    entry.Variant = std::string(base::TrimSpace(line.substr(0, tab)));
    if (tab != std::string_view::npos) {
      const std::string_view rest = line.substr(tab + 1);
      // A trailing tab counts too: "a<TAB>b<TAB>" is refused.
      if (rest.find('\t') != std::string_view::npos) {
        return LineError(file, number,
                         "more than two fields (a line is a variant, or a variant, a tab and a "
                         "sub-variant)");
      }
      entry.SubVariant = std::string(base::TrimSpace(rest));
    }
    if (entry.Variant.empty()) return LineError(file, number, "empty variant");
    if (auto st = CheckVariant("variant", entry.Variant); !st) {
      return LineError(file, number, st.error().Message());
    }
    if (auto st = CheckVariant("sub-variant", entry.SubVariant); !st) {
      return LineError(file, number, st.error().Message());
    }
    lines.push_back(std::move(entry));
  }
  if (lines.empty()) return Errorf("{}: no variants in the file", file);
  return lines;
}

Result<NameTemplate> NameTemplate::Parse(std::string_view text) {
  constexpr std::string_view kPlaceholders[] = {"variant", "subvariant", "base", "basename"};
  const auto invalid = [&](std::string_view why) {
    return Errorf("invalid --name-template {}: {}", base::Quote(text), why);
  };
  NameTemplate out;
  std::string_view rest = text;
  while (!rest.empty()) {
    // For "{variant}-x", brace is 0 and close is 8, so the name is the 7 characters from 1; the
    // next round finds no brace and stores "-x" as literal text.
    const size_t brace = rest.find_first_of("{}");
    if (brace != 0) {
      out.pieces_.push_back({false, std::string(rest.substr(0, brace))});
      if (brace == std::string_view::npos) break;
      rest.remove_prefix(brace);
    }
    const size_t close = rest.find('}');
    // A leading "}" must be caught here: close would be 0 and close - 1 would wrap.
    if (rest.front() == '}' || close == std::string_view::npos) {
      return invalid(
          "a brace that is not part of a placeholder ({variant}, {subvariant}, {base}, "
          "{basename})");
    }
    const std::string_view name = rest.substr(1, close - 1);
    bool known = false;
    for (const std::string_view p : kPlaceholders) known = known || p == name;
    if (!known) {
      return invalid(fmt::format(
          "unknown placeholder {{{}}} (known: {{variant}}, {{subvariant}}, {{base}}, {{basename}})",
          name));
    }
    out.pieces_.push_back({true, std::string(name)});
    rest.remove_prefix(close + 1);
  }
  return out;
}

std::string NameTemplate::Format(const std::string& variant, const std::string& sub_variant,
                                 const std::string& apk_file) const {
  if (pieces_.empty()) return VariantFileName(variant, sub_variant, apk_file);
  const std::string apk_name = base::BaseName(apk_file, base::kNativePathStyle);
  std::string name;
  for (const Piece& piece : pieces_) {
    if (!piece.placeholder) {
      name += piece.text;
    } else if (piece.text == "variant") {
      name += variant;
    } else if (piece.text == "subvariant") {
      name += sub_variant;
    } else if (piece.text == "base") {
      name += apk_name;
    } else if (base::ToLower(apk_name).ends_with(".apk")) {
      // Parse admits four names, so this is {basename}; "Game.APK" gives "Game", its case kept.
      name += apk_name.substr(0, apk_name.size() - 4);
    } else {
      name += apk_name;
    }
  }
  return name;
}

std::string VariantFileName(const std::string& variant, const std::string& sub_variant,
                            const std::string& apk_file) {
  const std::string apk_name = base::BaseName(apk_file, base::kNativePathStyle);
  if (sub_variant.empty()) return fmt::format("{}_{}", variant, apk_name);
  return fmt::format("{}-{}_{}", variant, sub_variant, apk_name);
}

std::string OutputNameKey(std::string_view name) {
  std::string key(name);
  for (char& c : key) {
    // Non-ASCII letters stay as they are, so names differing only in the case of "É" get different
    // keys.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return key;
}

}  // namespace mivra::core::vasdolly
