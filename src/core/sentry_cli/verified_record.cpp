#include "core/sentry_cli/verified_record.hpp"

#include <nlohmann/json.hpp>

#include "core/platform/atomic_file.hpp"
#include "core/platform/files.hpp"

namespace mivra::core::sentry_cli {
namespace {

// A note larger than this is not one of ours.
constexpr size_t kMaxNoteSize = 4096;

nlohmann::json NoteJSON(const std::string& path, std::string_view sha256,
                        const platform::FileIdentity& identity) {
  return {{"path", path},
          {"sha256", sha256},
          {"device", identity.device},
          {"file", identity.file},
          {"size", identity.size},
          {"modified_ns", identity.modified_ns},
          {"changed_ns", identity.changed_ns}};
}

}  // namespace

std::string VerifiedRecordPath(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  const size_t name = slash == std::string::npos ? 0 : slash + 1;
  return path.substr(0, name) + "." + path.substr(name) + ".verified";
}

bool IsRecordedAsVerified(const std::string& path, std::string_view sha256,
                          const platform::FileIdentity& identity) {
  auto text = platform::ReadFile(VerifiedRecordPath(path), kMaxNoteSize);
  if (!text) return false;
  const nlohmann::json note = nlohmann::json::parse(*text, nullptr, /*allow_exceptions=*/false);
  // Equal as JSON values: every field present, of the same kind and value, and no other.
  return !note.is_discarded() && note == NoteJSON(path, sha256, identity);
}

Status RecordVerified(const std::string& path, std::string_view sha256,
                      const platform::FileIdentity& identity) {
  return platform::ReplaceFile(VerifiedRecordPath(path), NoteJSON(path, sha256, identity).dump(),
                               platform::kOwnerOnly, platform::ModePolicy::Force);
}

void ForgetVerified(const std::string& path) {
  (void)platform::RemoveFile(VerifiedRecordPath(path));  // nothing to do when it cannot be removed
}

}  // namespace mivra::core::sentry_cli
