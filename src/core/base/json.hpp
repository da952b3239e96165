#pragma once
// The one JSON writer of the program, and strict-kind, lenient-key readers.
//
// Written form: two-space indentation, no line prefix, object members in the
// order they were inserted (records insert in field order; maps come from
// std::map and so are in ascending byte order), "<" ">" "&" U+2028 U+2029
// escaped as \u003c \u003e \u0026 \u2028 \u2029, no line feed at the end.
// null and empty containers are distinct: an absent list is null, an empty one [].

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/errors.hpp"
#include "core/base/json_fwd.hpp"
#include "core/base/string_map.hpp"

namespace mivra::core::base {

// Serialises a value in the program's JSON form.
std::string WriteJSON(const JsonValue& value);

// Helpers for building record values.
JsonValue ToJSON(const std::vector<std::string>& list);
JsonValue ToJSON(const std::optional<std::vector<std::string>>& list);  // null when absent
JsonValue ToJSON(const StringMap& map);
JsonValue ToJSON(const std::optional<StringMap>& map);  // null when absent

// The deepest nesting of arrays and objects a parsed text may have; deeper
// texts are refused ("invalid JSON: values nested more than 512 levels deep").
inline constexpr size_t kMaxJSONDepth = 512;

// Parses one JSON text. Trailing content after the first value is an error.
Result<nlohmann::json> ParseJSON(std::string_view text);
// Parses the first JSON value of a text and ignores whatever follows it.
Result<nlohmann::json> ParseFirstJSONValue(std::string_view text);

// Readers of one member of a decoded object. A missing or null member leaves
// `out` unchanged; a member of another JSON kind is an error naming the key.
// `object` itself must be an object or null (null reads nothing).
Status ReadString(const nlohmann::json& object, std::string_view key, std::string& out);
Status ReadStringList(const nlohmann::json& object, std::string_view key,
                      std::optional<std::vector<std::string>>& out);
Status ReadStringMap(const nlohmann::json& object, std::string_view key,
                     std::optional<StringMap>& out);
// Fails unless `value` is an object or null, naming `what` in the message.
Status RequireObject(const nlohmann::json& value, std::string_view what);

// The JSON kind of a value as a word ("string", "number", "object", ...).
std::string_view KindName(const nlohmann::json& value);

}  // namespace mivra::core::base
