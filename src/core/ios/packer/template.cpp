/*
 * Renders small text templates in a single left-to-right pass and writes the result to a file.
 * GenTemplate finishes rendering in memory before it opens the target, which is why a bad template
 * leaves an existing file alone.
 */
#include "core/ios/packer/template.hpp"

#include "core/base/strings.hpp"
#include "core/platform/files.hpp"

namespace mivra::core::ios::packer {

// The special cases are all ASCII, so the bytes of multi-byte UTF-8 characters pass through
// unchanged.
std::string HTMLEscape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '\0':
        out += "\xEF\xBF\xBD";
        break;
      case '"':
        out += "&#34;";
        break;
      case '&':
        out += "&amp;";
        break;
      case '\'':
        out += "&#39;";
        break;
      case '+':
        out += "&#43;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      default:
        out.push_back(c);
    }
  }
  return out;
}

// With "a{{ x }}b" and x = "1<2", open is 1 and close is 6; the trimmed name is "x", the output
// grows to "a1&lt;2", and pos moves to 8, where the tail "b" starts.
Result<std::string> RenderTemplate(std::string_view templ, const base::StringMap& data) {
  std::string out;
  size_t pos = 0;
  while (true) {
    const size_t open = templ.find("{{", pos);
    if (open == std::string_view::npos) break;
    const size_t close = templ.find("}}", open + 2);
    if (close == std::string_view::npos)
      return Errorf("template: unclosed action at offset {}", open);
    out.append(templ.substr(pos, open - pos));
    const std::string name(base::TrimSpace(templ.substr(open + 2, close - open - 2)));
    // Inserted values are not scanned again, so a "{{" inside a value stays plain text.
    if (const auto it = data.find(name); it != data.end()) out += HTMLEscape(it->second);
    pos = close + 2;
  }
  out.append(templ.substr(pos));
  return out;
}

Status GenTemplate(const std::string& path, std::string_view templ, const base::StringMap& data) {
  TRY_ASSIGN(const std::string text, RenderTemplate(templ, data));
  return platform::WriteFile(path, text, 0666);
}

}  // namespace mivra::core::ios::packer
