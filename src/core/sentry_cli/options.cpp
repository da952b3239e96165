/*
 * Supplies the starting settings of an upload and the closures that change them. Each closure owns
 * its value and tests it only when applied, so a refusal comes from applying the option, not from
 * creating it.
 */
#include "core/sentry_cli/options.hpp"

#include "core/config/settings.hpp"
#include "core/platform/env.hpp"

namespace mivra::core::sentry_cli {
namespace settings = core::config::settings;

SentryCliOptions defaultSentryCliOptions() {
  SentryCliOptions o;
  o.Endpoint = std::string(settings::SentryServer);
  if constexpr (settings::TestOverrides) {
    const auto server = platform::GetEnv("MIVRA_TEST_SENTRY_SERVER");
    // A variable that is set but empty counts as unset and leaves the built-in server.
    if (server && !server->empty()) o.Endpoint = *server;
  }
  o.Org = "sentry";
  return o;
}

Option WithProject(std::string project) {
  return [project = std::move(project)](SentryCliOptions& o) -> Status {
    if (project.empty()) return Error("the project not be empty.");
    o.Project = project;
    return Ok();
  };
}

Option WithAuthToken(std::string token) {
  return [token = std::move(token)](SentryCliOptions& o) -> Status {
    if (token.empty()) return Error("the auth token not be empty.");
    o.AuthToken = token;
    return Ok();
  };
}

}  // namespace mivra::core::sentry_cli
