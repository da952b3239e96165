#pragma once
// The User-Agent of every build-service request.

#include <string>
#include <string_view>

namespace mivra::core::http {

// "mivra/0.9.0 game/<game id> gcc/12.2.0 os/linux arch/amd64": the program
// version, the game id as given, then the toolchain, operating system and
// architecture the program was built with.
std::string UserAgent(std::string_view game_id);

}  // namespace mivra::core::http
