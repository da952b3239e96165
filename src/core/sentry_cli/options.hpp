#pragma once
// The settings of one symbol upload and the options that fill them in.

#include <functional>
#include <string>

#include "core/base/errors.hpp"

namespace mivra::core::sentry_cli {

struct SentryCliOptions {
  std::string Endpoint;   // the Sentry server
  std::string Org;        // the organisation slug
  std::string Project;    // the project slug, from --project
  std::string AuthToken;  // from --auth-token; a credential, never printed
};

// The defaults every upload starts from: the built-in Sentry server (a test
// build may replace it through MIVRA_TEST_SENTRY_SERVER), organisation
// "sentry", no project, no token. Built once; callers copy it.
const SentryCliOptions& defaultSentryCliOptions();

// An option changes one field, or refuses its value with an error.
using Option = std::function<Status(SentryCliOptions&)>;

// Sets Project; refuses an empty value with "the project not be empty.".
Option WithProject(std::string project);
// Sets AuthToken; refuses an empty value with "the auth token not be empty.".
Option WithAuthToken(std::string token);

}  // namespace mivra::core::sentry_cli
