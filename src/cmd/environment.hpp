/*
 * Provides a fixed table that pairs environment variable names with the text describing them. It
 * is plain data: nothing here reads the environment or applies the defaults that the descriptions
 * mention. A default or fallback changed in the code that reads a variable must therefore be
 * changed in its text here as well.
 */
#pragma once
// Every environment variable the program reads, with what it does: the
// manual page lists them (tools/manpage), and a test checks that every
// variable the sources read is here.

#include <string_view>

namespace mivra::cmd {

// Both members are views that own nothing. The entries below point at string literals, which live
// as long as the program; a view of a temporary string would dangle.
struct EnvironmentVariable {
  std::string_view name;
  std::string_view description;
};

// `inline` lets several sources include this header and share one array, and the array's size
// follows from its entries, so a new row needs no count changed. Alternative spellings such as
// HTTPS_PROXY, all_proxy and NO_PROXY stand inside a description and have no row of their own, so
// a search by `name` does not find them. Adjacent literals are joined without a separator, so a
// text split over lines needs its space inside the quotes.
inline constexpr EnvironmentVariable kEnvironmentVariables[] = {
    {"MIVRA_BUILD_KEY",
     "The build key for configure when --build-key is not given (an empty value counts as not "
     "set)."},
    {"SENTRY_AUTH_TOKEN",
     "The Sentry token for upload-symbols when --auth-token is not given (an empty value counts "
     "as not set)."},
    {"MIVRA_CONNECT_TIMEOUT",
     "Seconds a connection attempt (TCP and TLS) may take before it is given up; default 30."},
    {"MIVRA_IDLE_TIMEOUT",
     "Seconds a transfer may receive nothing before it is given up; default 60."},
    {"MIVRA_REQUEST_TIMEOUT",
     "Seconds a request to the build service's API may take in all, from connecting to the last "
     "byte of the answer; default 300. Downloads (icons, asset links, sentry-cli) have no such "
     "deadline."},
    {"MIVRA_CONFIG_FILE",
     "Read profiles from this file instead of ./mivra.yaml or ~/.mivra/mivra.yaml (configure "
     "still writes ~/.mivra/mivra.yaml)."},
    {"MIVRA_PROFILE", "The profile name when --profile is not given."},
    {"MIVRA_DATA_DIR",
     "The data directory for android setup, android build and ios setup when --data-dir is not "
     "given."},
    {"GRADLE_HOME",
     "The Gradle installation to use ($GRADLE_HOME/bin/gradle); otherwise ./gradlew, then gradle "
     "on PATH."},
    {"PATH", "Where gradle, java and sentry-cli's helpers are looked up."},
    {"HOME", "Where .mivra/ (profiles, the downloaded sentry-cli) lives."},
    {"USERPROFILE", "Windows: where .mivra\\ lives."},
    {"PATHEXT", "Windows: the endings of programs looked up on PATH."},
    {"TMPDIR", "Where temporary build-data folders (mivra_*) are made."},
    {"SSL_CERT_FILE",
     "A file of trusted certificate authorities (certificates are always verified)."},
    {"SSL_CERT_DIR", "A folder of trusted certificate authorities."},
    {"https_proxy",
     "The proxy for HTTPS requests, as curl reads it (also HTTPS_PROXY, all_proxy)."},
    {"http_proxy", "The proxy for plain HTTP requests, as curl reads it."},
    {"no_proxy", "Hosts reached without a proxy, as curl reads it (also NO_PROXY)."},
};

}  // namespace mivra::cmd
