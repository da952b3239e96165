/*
 * Gets secrets into a command's options without their standing on the command line: a hook copies
 * an environment variable in, and a console read takes one line.
 */
#include "cmd/secrets.hpp"

#include "core/platform/console.hpp"
#include "core/platform/env.hpp"

namespace mivra::cmd {
namespace {

constexpr size_t kMaxSecretBytes = 64 * 1024;

}  // namespace

cli::Hook SecretFromEnvironment(std::string option, std::string variable) {
  return [option = std::move(option), variable = std::move(variable)](cli::Command& cmd) -> Status {
    cli::Option* o = cmd.LookupOption(option);
    if (o == nullptr || o->changed) return Ok();
    const auto value = core::platform::GetEnv(variable);
    if (!value || value->empty()) return Ok();
    o->text = *value;
    // Marks the option as given, so a later hook for the same option leaves it alone.
    o->changed = true;
    return Ok();
  };
}

Result<std::string> ReadSecretLine(std::string_view what) {
  return core::platform::ReadSecretLine(what, kMaxSecretBytes);
}

}  // namespace mivra::cmd
