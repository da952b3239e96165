#pragma once
// Standard base64 (RFC 4648: "+" and "/", "=" filling the last group).

#include <string>
#include <string_view>

#include "core/base/errors.hpp"

namespace mivra::core::base {

std::string EncodeBase64(std::string_view data);

// Strict decoding: only the standard alphabet, the last group filled with
// "="; line breaks (CR, LF) are skipped. Anything else fails with
// "illegal base64 data at input byte N".
Result<std::string> DecodeBase64(std::string_view text);

}  // namespace mivra::core::base
