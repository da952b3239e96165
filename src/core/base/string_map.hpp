#pragma once
// Text values by text keys, in ascending byte order of the keys: build
// parameters, theme colours.

#include <map>
#include <string>

namespace mivra::core::base {

using StringMap = std::map<std::string, std::string>;

}  // namespace mivra::core::base
