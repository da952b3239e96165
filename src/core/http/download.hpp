#pragma once
// Plain GET requests without credentials: a body stored in a file, or a
// body given back as text.

#include <cstdint>
#include <string>

#include "core/base/errors.hpp"
#include "core/http/transport.hpp"

namespace mivra::core::http {

// GETs `url` (no headers, no credentials) and streams the body into
// `file_path`, whatever the status; the file's folder is created. The file
// takes its name only once the body is complete: a request failure, or a
// body past `max_bytes` (0: no limit), leaves no file and no part of one.
// Errors are the transport's or the file system's.
Status DownloadFile(const std::string& file_path, const std::string& url, uint64_t max_bytes = 0);
// The same through an existing connection, so the download reuses it (still
// without credentials).
Status DownloadFile(Transport& transport, const std::string& file_path, const std::string& url,
                    uint64_t max_bytes = 0);

// GETs `url` and gives back the body of a 200 answer (at most
// kMaxAnswerBytes). Errors:
// "failed to fetch content: ...", "failed to read response body: ...",
// "unexpected status code: 404 Not Found".
Result<std::string> FetchContent(const std::string& url);
Result<std::string> FetchContent(Transport& transport, const std::string& url);

}  // namespace mivra::core::http
