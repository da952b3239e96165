#pragma once
// The build-data records both platforms store as JSON ("distro.json",
// "signing_key.json"): each platform lists its record's fields, in the order
// they are written, and the writing and reading are done here once.

#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "core/base/errors.hpp"
#include "core/base/json.hpp"

namespace mivra::core::provider {

// One field of a record: its JSON key and the member that holds it.
template <class Record>
struct RecordField {
  using Member =
      std::variant<std::string Record::*, std::optional<std::vector<std::string>> Record::*,
                   base::StringMap Record::*, std::optional<base::StringMap> Record::*>;
  std::string_view key;
  Member member;
};

// The record as a JSON object, its fields in the listed order.
template <class Record>
base::JsonValue RecordToJSON(const Record& record, std::span<const RecordField<Record>> fields) {
  base::JsonValue json = base::JsonValue::object();
  for (const auto& field : fields) {
    std::visit(
        [&](auto member) {
          using Value = std::decay_t<decltype(record.*member)>;
          if constexpr (std::is_same_v<Value, std::string>) {
            json[std::string(field.key)] = record.*member;
          } else {
            json[std::string(field.key)] = base::ToJSON(record.*member);
          }
        },
        field.member);
  }
  return json;
}

// Reads the listed fields of a JSON object into `out`, leniently about keys
// and strictly about kinds; `type` names the record in the error about a
// value that is not an object. A missing or null member leaves its field as
// it is, also a map that cannot be null.
template <class Record>
Status DecodeRecord(const nlohmann::json& json, std::string_view type,
                    std::span<const RecordField<Record>> fields, Record& out) {
  TRY(base::RequireObject(json, type));
  for (const auto& field : fields) {
    TRY(std::visit(
        [&](auto member) -> Status {
          auto& value = out.*member;
          using Value = std::decay_t<decltype(value)>;
          if constexpr (std::is_same_v<Value, std::string>) {
            return base::ReadString(json, field.key, value);
          } else if constexpr (std::is_same_v<Value, std::optional<std::vector<std::string>>>) {
            return base::ReadStringList(json, field.key, value);
          } else if constexpr (std::is_same_v<Value, std::optional<base::StringMap>>) {
            return base::ReadStringMap(json, field.key, value);
          } else {
            std::optional<base::StringMap> read;
            TRY(base::ReadStringMap(json, field.key, read));
            if (read) value = std::move(*read);
            return Ok();
          }
        },
        field.member));
  }
  return Ok();
}

}  // namespace mivra::core::provider
