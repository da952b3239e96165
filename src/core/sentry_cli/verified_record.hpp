#pragma once
// A note kept beside the stored sentry-cli that its content matched the
// expected digest, so that later runs hash the 11 MB file only when it may
// have changed. The note names the file's path, the digest it matched and the
// file's identity (device, file number, size, write and status-change times)
// at that time. It is owner-only; a note that is missing, unreadable, for
// another path or another digest, or whose identity differs counts as "not
// verified", and the file is hashed again.

#include <string>
#include <string_view>

#include "core/base/errors.hpp"
#include "core/platform/file_identity.hpp"

namespace mivra::core::sentry_cli {

// "<folder>/.<file name>.verified" for the executable `path`.
std::string VerifiedRecordPath(const std::string& path);

// Whether the note beside `path` records that the file with exactly
// `identity` matched `sha256`.
bool IsRecordedAsVerified(const std::string& path, std::string_view sha256,
                          const platform::FileIdentity& identity);

// Notes that the file `path` with `identity` matched `sha256`, replacing any
// older note atomically. Errors are the file system's.
Status RecordVerified(const std::string& path, std::string_view sha256,
                      const platform::FileIdentity& identity);

// Removes the note beside `path`, if any.
void ForgetVerified(const std::string& path);

}  // namespace mivra::core::sentry_cli
