#pragma once
// A small HTML-escaping template: "{{name}}" inserts data[name] (empty when
// missing) with the characters that matter in HTML text escaped.

#include <string>
#include <string_view>

#include "core/base/errors.hpp"
#include "core/base/string_map.hpp"

namespace mivra::core::ios::packer {

// NUL becomes U+FFFD; " & ' + < > become &#34; &amp; &#39; &#43; &lt; &gt;.
// Everything else, backslashes and line breaks included, stays as it is.
std::string HTMLEscape(std::string_view text);

// Renders `templ` with `data`. An unclosed "{{" is an error.
Result<std::string> RenderTemplate(std::string_view templ, const base::StringMap& data);

// Renders `templ` into `path` (its folder created with 0755; the file created
// 0666 before the umask, or truncated). Nothing is touched when the template
// does not parse.
Status GenTemplate(const std::string& path, std::string_view templ, const base::StringMap& data);

}  // namespace mivra::core::ios::packer
