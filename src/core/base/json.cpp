/*
 * Writes JSON as indented text, parses it under a depth limit, and reads typed members out of the
 * parsed tree. The ToJSON helpers build values that WriteJSON prints through the recursive Write.
 * Parsing goes through one Parse function, which turns the library's exceptions into Error values.
 * The Read functions share Member, so a missing key and a null both leave the output as it was,
 * while a value of the wrong kind is an error.
 */
#include "core/base/json.hpp"

#include <fmt/format.h>

#include <cstdint>

#include "core/base/strings.hpp"

namespace mivra::core::base {
namespace {

void WriteString(std::string& out, std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.push_back('"');
  for (size_t i = 0; i < s.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    switch (c) {
      case '"':
        out += "\\\"";
        continue;
      case '\\':
        out += "\\\\";
        continue;
      case '\n':
        out += "\\n";
        continue;
      case '\r':
        out += "\\r";
        continue;
      case '\t':
        out += "\\t";
        continue;
      case '\b':
        out += "\\b";
        continue;
      case '\f':
        out += "\\f";
        continue;
      case '<':
      case '>':
      case '&':
        out += "\\u00";
        out.push_back(kHex[c >> 4]);
        out.push_back(kHex[c & 0xF]);
        continue;
      default:
        break;
    }
    // Control characters, DEL included, are escaped: printed to a terminal,
    // they could move the cursor or change the window.
    if (c < 0x20 || c == 0x7F) {
      out += "\\u00";
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0xF]);
      continue;
    }
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
      continue;
    }
    // Multi-byte UTF-8: copy valid sequences, replace invalid bytes by U+FFFD,
    // escape the two line separators that break JavaScript and the C1
    // controls.
    const auto [cp, len] = DecodeUtf8(s, i);
    // Only this one byte is replaced; decoding starts again at the next byte, so a run of bad
    // bytes gives one replacement for each.
    if (len == 0) {
      out += "\\ufffd";
      continue;
    }
    if (cp == 0x2028 || cp == 0x2029) {
      out += cp == 0x2028 ? "\\u2028" : "\\u2029";
    } else if (cp >= 0x80 && cp <= 0x9F) {
      // The C1 controls (U+009B starts a terminal command, as ESC [ does).
      out += "\\u00";
      out.push_back(kHex[cp >> 4]);
      out.push_back(kHex[cp & 0xF]);
    } else {
      out.append(s.substr(i, len));
    }
    // The loop's own ++i covers the last byte: a three-byte sequence adds 2 here and 1 there.
    i += len - 1;
  }
  out.push_back('"');
}

// The caller has already placed the cursor, so a value starts without indentation of its own.
// Items go one level deeper, at two spaces a level, and the closing bracket returns to the level
// of the line that opened it. Empty arrays and objects stay on one line.
void Write(std::string& out, const JsonValue& v, int depth) {
  const auto newline = [&](int d) {
    out.push_back('\n');
    out.append(static_cast<size_t>(d) * 2, ' ');
  };
  switch (v.type()) {
    case JsonValue::value_t::null:
      out += "null";
      return;
    case JsonValue::value_t::boolean:
      out += v.get<bool>() ? "true" : "false";
      return;
    case JsonValue::value_t::string:
      WriteString(out, v.get_ref<const std::string&>());
      return;
    case JsonValue::value_t::array: {
      if (v.empty()) {
        out += "[]";
        return;
      }
      out.push_back('[');
      bool first = true;
      for (const auto& item : v) {
        if (!first) out.push_back(',');
        first = false;
        newline(depth + 1);
        Write(out, item, depth + 1);
      }
      newline(depth);
      out.push_back(']');
      return;
    }
    case JsonValue::value_t::object: {
      if (v.empty()) {
        out += "{}";
        return;
      }
      out.push_back('{');
      bool first = true;
      for (const auto& [key, item] : v.items()) {
        if (!first) out.push_back(',');
        first = false;
        newline(depth + 1);
        WriteString(out, key);
        out += ": ";
        Write(out, item, depth + 1);
      }
      newline(depth);
      out.push_back('}');
      return;
    }
    default:
      out += v.dump();
      return;  // numbers
  }
}

std::string CleanParseMessage(const std::exception& e) {
  std::string text = e.what();
  // nlohmann prefixes "[json.exception.parse_error.101] "; keep the reason.
  if (!text.empty() && text.front() == '[') {
    const size_t close = text.find("] ");
    if (close != std::string::npos) text.erase(0, close + 2);
  }
  return text;
}

}  // namespace

std::string WriteJSON(const JsonValue& value) {
  std::string out;
  Write(out, value, 0);
  return out;
}

JsonValue ToJSON(const std::vector<std::string>& list) {
  JsonValue v = JsonValue::array();
  for (const auto& s : list) v.push_back(s);
  return v;
}

JsonValue ToJSON(const std::optional<std::vector<std::string>>& list) {
  // Keeps an absent list apart from an empty one: null against [].
  return list ? ToJSON(*list) : JsonValue(nullptr);
}

JsonValue ToJSON(const StringMap& map) {
  JsonValue v = JsonValue::object();
  for (const auto& [k, val] : map) v[k] = val;
  return v;
}

JsonValue ToJSON(const std::optional<StringMap>& map) {
  return map ? ToJSON(*map) : JsonValue(nullptr);
}

namespace {

// nlohmann's own tree builder, refusing values nested deeper than
// kMaxJSONDepth: copying, printing and comparing a tree recurse once per
// level, so a hostile answer nested tens of thousands of levels deep would
// otherwise overflow the stack long after it was read.
class DepthLimitedBuilder : public nlohmann::detail::json_sax_dom_parser<nlohmann::json> {
  using Base = nlohmann::detail::json_sax_dom_parser<nlohmann::json>;

 public:
  // With exceptions allowed, a syntax error is thrown with its position and reason, which Parse
  // catches and puts in its message.
  explicit DepthLimitedBuilder(nlohmann::json& result) : Base(result, /*allow_exceptions=*/true) {}

  // Enter runs first, so a container over the limit is never added to the tree. Returning false
  // makes the parser stop.
  bool start_object(std::size_t size) { return Enter() && Base::start_object(size); }
  bool end_object() {
    // Leaving a container gives its level back, so only nesting counts: [[],[]] reaches depth 2,
    // not 3.
    --depth_;
    return Base::end_object();
  }
  bool start_array(std::size_t size) { return Enter() && Base::start_array(size); }
  bool end_array() {
    --depth_;
    return Base::end_array();
  }
  bool too_deep() const { return too_deep_; }

 private:
  bool Enter() {
    // The outermost container counts as level 1, and one at exactly kMaxJSONDepth is still
    // accepted.
    if (++depth_ <= kMaxJSONDepth) return true;
    too_deep_ = true;
    return false;  // stops the parser
  }
  size_t depth_ = 0;
  bool too_deep_ = false;
};

// With whole_text false, the parser doesn't require the input to end after the first value.
// Failure shows up as an exception or as a false result, and both become an Error here.
Result<nlohmann::json> Parse(std::string_view text, bool whole_text) {
  try {
    nlohmann::json value;
    DepthLimitedBuilder builder(value);
    const bool done = nlohmann::json::sax_parse(text.begin(), text.end(), &builder,
                                                nlohmann::json::input_format_t::json, whole_text);
    // Checked before done, because the depth stop also leaves done false and would otherwise get
    // the vaguer message.
    if (builder.too_deep()) {
      return Errorf("invalid JSON: values nested more than {} levels deep", kMaxJSONDepth);
    }
    if (!done) return Error("invalid JSON: the text could not be read");
    return value;
  } catch (const nlohmann::json::exception& e) {
    return Error("invalid JSON: " + CleanParseMessage(e));
  }
}

}  // namespace

Result<nlohmann::json> ParseJSON(std::string_view text) { return Parse(text, true); }

// Only the first value is read; whatever follows it is ignored.
Result<nlohmann::json> ParseFirstJSONValue(std::string_view text) { return Parse(text, false); }

std::string_view KindName(const nlohmann::json& value) {
  switch (value.type()) {
    case nlohmann::json::value_t::null:
      return "null";
    case nlohmann::json::value_t::boolean:
      return "bool";
    case nlohmann::json::value_t::string:
      return "string";
    case nlohmann::json::value_t::array:
      return "array";
    case nlohmann::json::value_t::object:
      return "object";
    default:
      return "number";
  }
}

// Null passes as an object without members: Member finds nothing in it, so each reader then leaves
// its output alone.
Status RequireObject(const nlohmann::json& value, std::string_view what) {
  if (value.is_object() || value.is_null()) return Ok();
  return Errorf("json: cannot read {} {} as {}", KindName(value) == "array" ? "an" : "a",
                KindName(value), what);
}

namespace {
// The pointer refers into the given object and is valid only while that object lives unchanged.
const nlohmann::json* Member(const nlohmann::json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  const auto it = object.find(key);
  if (it == object.end() || it->is_null()) return nullptr;
  return &*it;
}

Error KindError(std::string_view key, const nlohmann::json& got, std::string_view want) {
  return Errorf("json: cannot read {} value of \"{}\" as {}", KindName(got), key, want);
}
}  // namespace

Status ReadString(const nlohmann::json& object, std::string_view key, std::string& out) {
  const auto* m = Member(object, key);
  if (!m) return Ok();
  if (!m->is_string()) return KindError(key, *m, "string");
  out = m->get<std::string>();
  return Ok();
}

Status ReadStringList(const nlohmann::json& object, std::string_view key,
                      std::optional<std::vector<std::string>>& out) {
  const auto* m = Member(object, key);
  if (!m) return Ok();
  if (!m->is_array()) return KindError(key, *m, "array of strings");
  // Collected in a local, so a bad item leaves out unchanged instead of half filled.
  std::vector<std::string> list;
  for (const auto& item : *m) {
    if (item.is_null()) {
      // A null item becomes an empty string rather than being skipped, so later items keep their
      // positions.
      list.emplace_back();
      continue;
    }
    if (!item.is_string()) return KindError(key, item, "string");
    list.push_back(item.get<std::string>());
  }
  out = std::move(list);
  return Ok();
}

Status ReadStringMap(const nlohmann::json& object, std::string_view key,
                     std::optional<StringMap>& out) {
  const auto* m = Member(object, key);
  if (!m) return Ok();
  if (!m->is_object()) return KindError(key, *m, "object of strings");
  StringMap map;
  for (const auto& [k, item] : m->items()) {
    if (item.is_null()) {
      map[k] = "";
      continue;
    }
    // The error names the full path: a number under "color" inside "theme" is reported as
    // "theme.color".
    if (!item.is_string()) return KindError(fmt::format("{}.{}", key, k), item, "string");
    map[k] = item.get<std::string>();
  }
  out = std::move(map);
  return Ok();
}

}  // namespace mivra::core::base
