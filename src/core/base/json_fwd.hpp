#pragma once
// The JSON value types by name only, for headers that declare what decodes or
// encodes a record: json.hpp has the values themselves, the reader and the
// writer, and is for the sources that read or write JSON.

#include <nlohmann/json_fwd.hpp>

namespace mivra::core::base {

// A value the program writes: object members keep their insertion order.
using JsonValue = nlohmann::ordered_json;

}  // namespace mivra::core::base
