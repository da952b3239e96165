#pragma once
// Fetching and checking the sentry-cli executable. Downloaded code runs only
// after its SHA-256 digest matched the expected one, and an interrupted or
// failed download never leaves a file that a later run would take as stored.

#include <string>
#include <string_view>

#include "core/base/errors.hpp"
#include "core/http/transport.hpp"

namespace mivra::core::sentry_cli {

// The SHA-256 digest of a file's content in lower-case hex. Errors are the
// file system's ("open <path>: ...", "read <path>: ...").
Result<std::string> FileSHA256(const std::string& path);

// GETs `url` and streams the body into a temporary file beside `path` (its
// folders are created when the answer arrives), computing the digest on the
// way. Only a body whose digest equals `sha256` is made executable (0755) and
// renamed to `path`; any other body, whatever the HTTP status, is removed and
// reported. A request failure comes back unchanged and creates nothing. The
// request goes over a new connection opened with `connect`.
Status DownloadExecutable(const std::string& url, const std::string& path, std::string_view sha256,
                          const http::Connector& connect = http::DefaultConnector());

// Checks a stored executable before it runs. A file that cannot be read gives
// the read error; one whose digest differs is removed (so that the next run
// downloads it again) and reported. A file found intact, or stored by
// DownloadExecutable, is noted beside it (verified_record.hpp) and hashed again
// only once its identity changes.
Status VerifyExecutable(const std::string& path, std::string_view sha256);

}  // namespace mivra::core::sentry_cli
