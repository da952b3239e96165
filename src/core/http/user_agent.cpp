/*
 * Fills seven placeholders strictly by position, so a field added to the format needs its argument
 * at the matching place.
 */
#include "core/http/user_agent.hpp"

#include <fmt/format.h>

#include "core/version/version.hpp"

namespace mivra::core::http {

std::string UserAgent(std::string_view game_id) {
  namespace v = core::version;
  return fmt::format("{}/{} game/{} {}/{} os/{} arch/{}", "mivra", v::Version, game_id,
                     v::CompilerName(), v::CompilerVersion(), v::OS(), v::Arch());
}

}  // namespace mivra::core::http
