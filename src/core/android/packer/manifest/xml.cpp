#include "core/android/packer/manifest/xml.hpp"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstring>
#include <deque>
#include <pugixml.hpp>
#include <unordered_set>

#include "core/platform/atomic_file.hpp"
#include "core/platform/files.hpp"
#include "core/provider/file_util.hpp"

namespace mivra::core::android::packer::manifest::xml {
namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// Everything but entity expansion: entities are decoded by hand below so that
// an undefined one is an error instead of being kept as literal text.
constexpr unsigned kParseOptions =
    (pugi::parse_full & ~pugi::parse_escapes) | pugi::parse_ws_pcdata | pugi::parse_fragment;

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

bool IsWhitespace(std::string_view text) {
  for (char c : text) {
    if (!IsSpace(c)) return false;
  }
  return true;
}

bool IsText(const pugi::xml_node& n) {
  return n.type() == pugi::node_pcdata || n.type() == pugi::node_cdata;
}

bool IsControl(unsigned char c) { return c < 0x20 && c != '\t' && c != '\n' && c != '\r'; }

// The offset of the first control character XML does not allow (anything
// below U+0020 but tab, line feed and carriage return), or npos. Eight bytes
// at a time: only words holding a byte below 0x20 are looked at closely.
size_t FindControlCharacter(std::string_view text) {
  constexpr uint64_t kOnes = 0x0101010101010101ULL;
  constexpr uint64_t kHigh = 0x8080808080808080ULL;
  size_t i = 0;
  for (; i + 8 <= text.size(); i += 8) {
    uint64_t word;
    std::memcpy(&word, text.data() + i, 8);
    if (((word - 0x20 * kOnes) & ~word & kHigh) == 0) continue;
    for (size_t j = i; j < i + 8; ++j) {
      if (IsControl(static_cast<unsigned char>(text[j]))) return j;
    }
  }
  for (; i < text.size(); ++i) {
    if (IsControl(static_cast<unsigned char>(text[i]))) return i;
  }
  return std::string_view::npos;
}

// A parse error located by its byte offset in the parsed text.
class Located {
 public:
  explicit Located(std::string_view text) : text_(text) {}

  Error At(ptrdiff_t offset, std::string_view message) const {
    if (offset < 0 || static_cast<size_t>(offset) > text_.size()) {
      return Errorf("XML syntax error: {}", message);
    }
    size_t line = 1;
    for (size_t i = 0; i < static_cast<size_t>(offset); ++i) {
      if (text_[i] == '\n') ++line;
    }
    return Errorf("XML syntax error on line {}: {}", line, message);
  }

 private:
  std::string_view text_;
};

bool IsXmlChar(uint32_t c) {
  return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) ||
         (c >= 0xE000 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0x10FFFF);
}

void AppendUtf8(std::string& out, uint32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

// Expands the predefined entities and character references of `raw` into
// `out`. Gives back an error message, empty on success.
std::string DecodeEntities(std::string_view raw, std::string& out) {
  out.reserve(out.size() + raw.size());
  size_t i = 0;
  while (i < raw.size()) {
    const size_t amp = raw.find('&', i);
    if (amp == std::string_view::npos) {
      out.append(raw.substr(i));
      break;
    }
    out.append(raw.substr(i, amp - i));
    const size_t semi = raw.find(';', amp);
    // Names and references are short; a far-away ';' means a bare '&'.
    if (semi == std::string_view::npos || semi - amp > 32) {
      return "invalid character entity & (no semicolon)";
    }
    const std::string_view name = raw.substr(amp + 1, semi - amp - 1);
    if (name == "lt") {
      out.push_back('<');
    } else if (name == "gt") {
      out.push_back('>');
    } else if (name == "amp") {
      out.push_back('&');
    } else if (name == "quot") {
      out.push_back('"');
    } else if (name == "apos") {
      out.push_back('\'');
    } else if (name.size() > 1 && name[0] == '#') {
      const bool hex = name[1] == 'x';
      const std::string_view digits = name.substr(hex ? 2 : 1);
      uint32_t code = 0;
      bool valid = !digits.empty();
      for (char c : digits) {
        int d = -1;
        if (c >= '0' && c <= '9')
          d = c - '0';
        else if (hex && c >= 'a' && c <= 'f')
          d = c - 'a' + 10;
        else if (hex && c >= 'A' && c <= 'F')
          d = c - 'A' + 10;
        if (d < 0 || code > 0x10FFFF) {
          valid = false;
          break;
        }
        code = code * (hex ? 16 : 10) + static_cast<uint32_t>(d);
      }
      if (!valid || !IsXmlChar(code)) return "invalid character entity &" + std::string(name) + ";";
      AppendUtf8(out, code);
    } else {
      return "undefined entity &" + std::string(name) + ";";
    }
    i = semi + 1;
  }
  return "";
}

// The checks and clean-up pugixml leaves to us, over the whole tree: entity
// expansion, CDATA folded into text, duplicate attributes, the document's
// top-level structure, and the whitespace between elements dropped (an
// element that holds real text keeps all of its text, see the writer).
Status Normalize(pugi::xml_document& doc, std::string_view text) {
  const Located located(text);

  // Top level: an optional declaration at the very start, an optional
  // doctype before the root, exactly one root element, and otherwise only
  // comments, processing instructions and whitespace.
  bool seen_root = false;
  bool seen_doctype = false;
  for (pugi::xml_node n = doc.first_child(); n;) {
    const pugi::xml_node next = n.next_sibling();
    switch (n.type()) {
      case pugi::node_pcdata:
      case pugi::node_cdata:
        if (!IsWhitespace(n.value())) {
          return located.At(n.offset_debug(), seen_root ? "text after the root element"
                                                        : "text before the root element");
        }
        doc.remove_child(n);
        break;
      case pugi::node_declaration:
        if (n != doc.first_child() || text.substr(0, 5) != "<?xml") {
          return located.At(n.offset_debug(),
                            "XML declaration allowed only at the start of the document");
        }
        break;
      case pugi::node_doctype:
        if (seen_root || seen_doctype) return located.At(n.offset_debug(), "unexpected DOCTYPE");
        seen_doctype = true;
        break;
      case pugi::node_element:
        if (seen_root) return located.At(n.offset_debug(), "more than one root element");
        seen_root = true;
        break;
      default:
        break;
    }
    n = next;
  }
  if (!seen_root) return located.At(static_cast<ptrdiff_t>(text.size()), "no root element");

  // Each element with its indentation level when written: the root is level
  // 1; an element inside one that holds text is written on that element's
  // line, at level 0.
  std::vector<std::pair<pugi::xml_node, size_t>> stack{{doc.document_element(), 1}};
  std::vector<pugi::xml_node> children;
  std::string decoded;
  std::unordered_set<std::string_view> names;
  while (!stack.empty()) {
    auto [element, level] = stack.back();
    stack.pop_back();
    // Re-indenting writes `level` indents per line: an absurdly deep
    // document would take memory by the square of its depth.
    if (level > kMaxDepth) {
      return located.At(element.offset_debug(),
                        fmt::format("elements nested more than {} levels deep", kMaxDepth));
    }

    // Attributes: no duplicates, no raw '<', entities expanded.
    size_t count = 0;
    for (pugi::xml_attribute a = element.first_attribute(); a; a = a.next_attribute()) ++count;
    names.clear();
    for (pugi::xml_attribute a = element.first_attribute(); a; a = a.next_attribute()) {
      bool duplicate = false;
      if (count <= 16) {
        for (pugi::xml_attribute b = element.first_attribute(); b != a; b = b.next_attribute()) {
          if (std::strcmp(a.name(), b.name()) == 0) duplicate = true;
        }
      } else {
        duplicate = !names.insert(a.name()).second;
      }
      if (duplicate) {
        return located.At(element.offset_debug(), fmt::format("attribute {} redefined", a.name()));
      }
      const std::string_view raw = a.value();
      if (raw.find('<') != std::string_view::npos) {
        return located.At(element.offset_debug(),
                          fmt::format("unescaped < inside attribute {}", a.name()));
      }
      if (raw.find('&') != std::string_view::npos) {
        decoded.clear();
        if (auto message = DecodeEntities(raw, decoded); !message.empty()) {
          return located.At(element.offset_debug(), message);
        }
        a.set_value(decoded.data(), decoded.size());
      }
    }

    // Children: runs of text and CDATA become one text node.
    bool has_text = false;
    for (pugi::xml_node c = element.first_child(); c;) {
      if (!IsText(c)) {
        if (c.type() == pugi::node_element) {
          children.push_back(c);
        } else if (c.type() == pugi::node_comment) {
          const std::string_view v = c.value();
          if (v.find("--") != std::string_view::npos || (!v.empty() && v.back() == '-')) {
            return located.At(c.offset_debug(), "\"--\" inside a comment");
          }
        }
        c = c.next_sibling();
        continue;
      }
      size_t run = 0;
      bool rewrite = false;
      pugi::xml_node end = c;
      for (; end && IsText(end); end = end.next_sibling()) {
        ++run;
        if (end.type() == pugi::node_cdata) {
          rewrite = true;
          continue;
        }
        const std::string_view raw = end.value();
        if (raw.find("]]>") != std::string_view::npos) {
          return located.At(end.offset_debug(), "unexpected ]]> in text");
        }
        if (raw.find('&') != std::string_view::npos) rewrite = true;
      }
      if (run == 1 && !rewrite) {
        if (!IsWhitespace(c.value())) has_text = true;
        c = end;
        continue;
      }
      decoded.clear();
      for (pugi::xml_node t = c; t != end; t = t.next_sibling()) {
        if (t.type() == pugi::node_cdata) {
          decoded.append(t.value());
        } else if (auto message = DecodeEntities(t.value(), decoded); !message.empty()) {
          return located.At(t.offset_debug(), message);
        }
      }
      pugi::xml_node merged = element.insert_child_before(pugi::node_pcdata, c);
      merged.set_value(decoded.data(), decoded.size());
      while (c != end) {
        const pugi::xml_node next = c.next_sibling();
        element.remove_child(c);
        c = next;
      }
      if (!IsWhitespace(decoded)) has_text = true;
    }
    if (!has_text) {
      for (pugi::xml_node c = element.first_child(); c;) {
        const pugi::xml_node next = c.next_sibling();
        if (c.type() == pugi::node_pcdata) element.remove_child(c);
        c = next;
      }
    }
    const size_t child_level = level == 0 || has_text ? 0 : level + 1;
    for (const pugi::xml_node& c : children) stack.emplace_back(c, child_level);
    children.clear();
  }
  return Ok();
}

// ---------------------------------------------------------------------------
// Writing.

// The reference that stands for a character in written text or attribute
// values, or nullptr when the character is written as it is. Carriage returns
// (and, in attributes, tabs and line feeds) become references so that reading
// the file again gives them back: line ends are normalised on reading and
// whitespace in attribute values turns into spaces.
const char* Escape(char c, bool attribute) {
  switch (c) {
    case '&':
      return "&amp;";
    case '<':
      return "&lt;";
    case '>':
      return "&gt;";
    case '\r':
      return "&#13;";
    case '"':
      return attribute ? "&quot;" : nullptr;
    case '\n':
      return attribute ? "&#10;" : nullptr;
    case '\t':
      return attribute ? "&#9;" : nullptr;
    default:
      return nullptr;
  }
}

void AppendEscaped(std::string& out, std::string_view text, bool attribute) {
  size_t plain = 0;  // start of the run of characters written as they are
  for (size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    // Everything from '?' up, and most punctuation, needs no reference.
    if (c > '>' || (c >= ' ' && c != '&' && c != '<' && c != '>' && c != '"')) continue;
    const char* reference = Escape(text[i], attribute);
    if (reference == nullptr) continue;
    out.append(text.substr(plain, i - plain));
    out.append(reference);
    plain = i + 1;
  }
  out.append(text.substr(plain));
}

void AppendAttributes(std::string& out, const pugi::xml_node& n) {
  for (pugi::xml_attribute a = n.first_attribute(); a; a = a.next_attribute()) {
    out.push_back(' ');
    out.append(a.name());
    out.append("=\"");
    AppendEscaped(out, a.value(), true);
    out.push_back('"');
  }
}

enum class Content { kEmpty, kInline, kBlock };

// How an element's content is written: nothing (`<x/>`), on the element's
// own line (only text, or text beside child elements), or one child per line.
Content Classify(const pugi::xml_node& element) {
  bool text = false;
  bool other = false;
  for (pugi::xml_node c = element.first_child(); c; c = c.next_sibling()) {
    if (IsText(c)) {
      if (!IsWhitespace(c.value())) text = true;
    } else {
      other = true;
    }
  }
  if (text) return Content::kInline;
  return other ? Content::kBlock : Content::kEmpty;
}

// Writes a node that is not an element.
void AppendLeaf(std::string& out, const pugi::xml_node& n) {
  switch (n.type()) {
    case pugi::node_pcdata:
    case pugi::node_cdata:
      AppendEscaped(out, n.value(), false);
      break;
    case pugi::node_comment:
      out.append("<!--").append(n.value()).append("-->");
      break;
    case pugi::node_pi:
      out.append("<?").append(n.name());
      if (*n.value() != '\0') out.append(" ").append(n.value());
      out.append("?>");
      break;
    case pugi::node_declaration:
      out.append("<?").append(n.name());
      AppendAttributes(out, n);
      out.append("?>");
      break;
    case pugi::node_doctype:
      out.append("<!DOCTYPE ").append(n.value()).append(">");
      break;
    default:
      break;
  }
}

// The writer walks the tree with its own stack, so deep nesting cannot
// exhaust the call stack.
struct Step {
  enum Kind { kOpen, kCloseLine, kCloseInline } kind;
  pugi::xml_node node;
  int depth;  // indentation level; -1 inside inline content
};

void WriteTree(std::string& out, const pugi::xml_document& doc) {
  std::vector<Step> stack;
  auto push_children = [&](const pugi::xml_node& parent, int depth, bool skip_whitespace) {
    const size_t mark = stack.size();
    for (pugi::xml_node c = parent.first_child(); c; c = c.next_sibling()) {
      if (skip_whitespace && IsText(c) && IsWhitespace(c.value())) continue;
      stack.push_back({Step::kOpen, c, depth});
    }
    std::reverse(stack.begin() + static_cast<ptrdiff_t>(mark), stack.end());
  };
  push_children(doc, 0, true);
  while (!stack.empty()) {
    const Step step = stack.back();
    stack.pop_back();
    const pugi::xml_node& n = step.node;
    const bool inline_content = step.depth < 0;
    if (step.kind == Step::kCloseInline) {
      out.append("</").append(n.name()).append(">");
      continue;
    }
    if (step.kind == Step::kCloseLine) {
      if (step.depth > 0) out.append(static_cast<size_t>(step.depth) * 2, ' ');
      out.append("</").append(n.name()).append(">\n");
      continue;
    }
    if (!inline_content) out.append(static_cast<size_t>(step.depth) * 2, ' ');
    if (n.type() != pugi::node_element) {
      AppendLeaf(out, n);
      if (!inline_content) out.push_back('\n');
      continue;
    }
    out.push_back('<');
    out.append(n.name());
    AppendAttributes(out, n);
    if (inline_content) {
      if (!n.first_child()) {
        out.append("/>");
        continue;
      }
      out.push_back('>');
      stack.push_back({Step::kCloseInline, n, -1});
      push_children(n, -1, false);
      continue;
    }
    switch (Classify(n)) {
      case Content::kEmpty:
        out.append("/>\n");
        break;
      case Content::kInline:
        // The closing tag ends the line; the content goes in as it is.
        out.push_back('>');
        stack.push_back({Step::kCloseLine, n, 0});
        push_children(n, -1, false);
        break;
      case Content::kBlock:
        out.append(">\n");
        stack.push_back({Step::kCloseLine, n, step.depth});
        push_children(n, step.depth + 1, true);
        break;
    }
  }
}

}  // namespace

// Converts between the handles this module hands out and pugixml's.
struct Native {
  static pugi::xml_node Of(Node node) { return pugi::xml_node(node.node_); }
  static Node Wrap(pugi::xml_node node) { return Node(node.internal_object()); }
};

bool Node::IsElement() const { return Native::Of(*this).type() == pugi::node_element; }

std::optional<std::string_view> Node::Attribute(std::string_view name) const {
  const std::string key(name);
  const pugi::xml_attribute a = Native::Of(*this).attribute(key.c_str());
  if (!a) return std::nullopt;
  return std::string_view(a.value());
}

Node Node::Parent() const { return Native::Wrap(Native::Of(*this).parent()); }

Node Node::Child(std::string_view name) const {
  const std::string key(name);
  return Native::Wrap(Native::Of(*this).child(key.c_str()));
}

std::vector<Node> Node::Children(std::string_view name) const {
  // The range keeps a pointer to the name while it is walked.
  const std::string key(name);
  std::vector<Node> children;
  for (const pugi::xml_node c : Native::Of(*this).children(key.c_str())) {
    children.push_back(Native::Wrap(c));
  }
  return children;
}

Document::Document() : doc_(std::make_unique<pugi::xml_document>()) {}
Document::Document(Document&&) noexcept = default;
Document& Document::operator=(Document&&) noexcept = default;
Document::~Document() = default;

Result<Document> Document::Parse(std::string_view text) {
  Document d;
  d.source_size_ = text.size();
  if (text.substr(0, kByteOrderMark.size()) == kByteOrderMark) {
    d.bom_ = true;
    text.remove_prefix(kByteOrderMark.size());
  }
  const Located located(text);
  if (const size_t at = FindControlCharacter(text); at != std::string_view::npos) {
    return located.At(
        static_cast<ptrdiff_t>(at),
        fmt::format("illegal character code U+{:04X}", static_cast<unsigned char>(text[at])));
  }
  const pugi::xml_parse_result result =
      d.doc_->load_buffer(text.data(), text.size(), kParseOptions, pugi::encoding_utf8);
  if (!result) {
    std::string message = result.description();
    if (!message.empty()) message[0] = static_cast<char>(std::tolower(message[0]));
    return located.At(result.offset, message);
  }
  TRY(Normalize(*d.doc_, text));
  return d;
}

Result<Document> Document::Load(const std::string& path) {
  TRY_ASSIGN(const std::string text, platform::ReadFile(path, core::provider::kMaxDocumentBytes));
  return Parse(text);
}

Node Document::Top() const { return Native::Wrap(*doc_); }

Node Document::Root() const { return Native::Wrap(doc_->document_element()); }

std::string Document::Write() const {
  std::string out;
  // Re-indented text is about as long as the text that was read.
  out.reserve(source_size_ + source_size_ / 8 + 64);
  if (bom_) out.append(kByteOrderMark);
  WriteTree(out, *doc_);
  return out;
}

Status Document::Save(const std::string& path) const {
  return platform::ReplaceFile(path, Write());
}

Node FindElement(Node top, std::string_view name) {
  std::deque<pugi::xml_node> queue{Native::Of(top)};
  while (!queue.empty()) {
    const pugi::xml_node n = queue.front();
    queue.pop_front();
    for (pugi::xml_node c = n.first_child(); c; c = c.next_sibling()) {
      if (c.type() != pugi::node_element) continue;
      if (name == c.name()) return Native::Wrap(c);
      queue.push_back(c);
    }
  }
  return {};
}

std::vector<Node> FindElements(Node top, std::string_view name) {
  std::vector<Node> found;
  std::deque<pugi::xml_node> queue{Native::Of(top)};
  while (!queue.empty()) {
    const pugi::xml_node n = queue.front();
    queue.pop_front();
    for (pugi::xml_node c = n.first_child(); c; c = c.next_sibling()) {
      if (c.type() != pugi::node_element) continue;
      if (name == c.name()) found.push_back(Native::Wrap(c));
      queue.push_back(c);
    }
  }
  return found;
}

std::string_view LocalName(Node element) {
  std::string_view name = Native::Of(element).name();
  const size_t colon = name.find(':');
  return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

std::string Text(Node element) {
  std::string text;
  for (pugi::xml_node c = Native::Of(element).first_child(); c; c = c.next_sibling()) {
    if (IsText(c)) {
      text.append(c.value());
    } else if (c.type() != pugi::node_comment) {
      break;
    }
  }
  return text;
}

void SetAttribute(Node element, std::string_view name, std::string_view value) {
  const std::string key(name);
  pugi::xml_node node = Native::Of(element);
  pugi::xml_attribute a = node.attribute(key.c_str());
  if (!a) a = node.append_attribute(key.c_str());
  a.set_value(value.data(), value.size());
}

Node AppendElement(Node parent, std::string_view name) {
  return Native::Wrap(Native::Of(parent).append_child(std::string(name).c_str()));
}

void AppendText(Node element, std::string_view text) {
  Native::Of(element).append_child(pugi::node_pcdata).set_value(text.data(), text.size());
}

void AddDeclaration(Document& doc, std::string_view version, std::string_view encoding) {
  const Node decl = Native::Wrap(Native::Of(doc.Top()).prepend_child(pugi::node_declaration));
  SetAttribute(decl, "version", version);
  SetAttribute(decl, "encoding", encoding);
}

}  // namespace mivra::core::android::packer::manifest::xml
