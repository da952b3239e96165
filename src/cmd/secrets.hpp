#pragma once
// Credentials that need not stand on the command line, where every local
// user can read them in the process list (and the shell keeps them in its
// history): the build key and the Sentry token may come from the
// environment, the build key also from standard input.

#include <string>
#include <string_view>

#include "cmd/cli/command.hpp"

namespace mivra::cmd {

inline constexpr std::string_view kBuildKeyVariable = "MIVRA_BUILD_KEY";
inline constexpr std::string_view kSentryTokenVariable = "SENTRY_AUTH_TOKEN";

// The option value that asks for a secret on standard input.
inline constexpr std::string_view kFromStandardInput = "-";

// A pre-run hook that gives the text option `option` the value of the
// environment variable `variable` when the option is absent from the command
// line and the variable is set and not empty. It runs before the check of
// required options, so a secret from the environment satisfies it; without
// one, a missing option still fails that check. A value on the command line
// (even an empty one) wins.
cli::Hook SecretFromEnvironment(std::string option, std::string variable);

// Reads one line from standard input for `what` (at most 64 KiB; the line end,
// LF or CR LF, removed). On a terminal the typed text is not echoed. Fails on
// an empty line or when nothing can be read.
Result<std::string> ReadSecretLine(std::string_view what);

}  // namespace mivra::cmd
