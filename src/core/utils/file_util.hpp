#pragma once
// File, download and temporary-directory helpers.
//
// Folders are created with all missing parents, mode 0755. Files written fresh
// get 0644 unless a mode is given; a file written with owner-only mode 0600 is
// set to 0600 even when it existed, before any byte is written.

#include <sys/types.h>

#include <cstdint>
#include <initializer_list>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "core/utils/errors.hpp"
#include "core/utils/interrupt.hpp"

namespace mivra::core::http {
class Session;
}  // namespace mivra::core::http

namespace mivra::core::utils {

inline constexpr mode_t kOwnerOnly = 0600;

// The largest JSON record or XML document the program reads from a file.
inline constexpr uint64_t kMaxDocumentBytes = uint64_t{64} << 20;

// Writes `data` to `path`, creating its folder. Errors are the file system's.
Status WriteFile(const std::string& path, std::string_view data,
                 std::optional<mode_t> mode = std::nullopt);

// Replaces `path` atomically: a temporary file beside it is written, flushed
// and renamed over it, so readers see the old or the new content, never half.
// A new file gets `mode`; an existing one keeps its own unless the policy is
// Force (files that hold credentials). The folder must exist.
enum class ModePolicy { KeepExisting, Force };
Status ReplaceFile(const std::string& path, std::string_view data, mode_t mode = 0644,
                   ModePolicy policy = ModePolicy::KeepExisting);

// Reads a whole file. Errors are the file system's ("open <path>: ..."). With
// `max_bytes` (0: no limit), a longer file (or an endless one such as
// /dev/zero) is an error once that many bytes were read.
Result<std::string> ReadFile(const std::string& path, uint64_t max_bytes = 0);

// GETs `url` (no headers, no credentials) and streams the body into
// `file_path`, whatever the status. A request failure creates no file. A
// body past `max_bytes` (0: no limit) ends the download with an error.
Status DownloadFile(const std::string& file_path, const std::string& url, uint64_t max_bytes = 0);
// The same through an existing session, so the download reuses its
// kept-alive connection (still without credentials).
Status DownloadFile(http::Session& session, const std::string& file_path, const std::string& url,
                    uint64_t max_bytes = 0);

// Reads (at most kMaxDocumentBytes) and decodes a JSON file into `target`
// with `Decode(json, target)`, found by argument-dependent lookup. Errors are
// unchanged.
Result<nlohmann::json> LoadJSONValue(const std::string& path);
template <class T>
Status LoadJSON(const std::string& path, T& target) {
  TRY_ASSIGN(const auto value, LoadJSONValue(path));
  return Decode(value, target);
}

// Copies a file, creating the destination's folder. Errors:
// "error reading source file: ...", "error creating destination directory: ...",
// "error writing to destination file: ...".
Status CopyFile(const std::string& source, const std::string& destination,
                std::optional<mode_t> mode = std::nullopt);

// Reads `source` as CopyFile would, writing nothing: fails with CopyFile's
// "error reading source file: ..." when the copy could not read it.
Status CheckCopySource(const std::string& source);

// GETs `url` and gives back the body of a 200 answer (at most
// http::kMaxAnswerBytes). Errors:
// "failed to fetch content: ...", "failed to read response body: ...",
// "unexpected status code: 404 Not Found".
Result<std::string> FetchContent(const std::string& url);

// Creates "mivra_<random>" in the system's temporary folder, mode 0700.
Result<std::string> MkdirTempMivra();

// Owns a temporary directory: removes it when it goes out of scope, and also
// when the run is interrupted by Ctrl-C or termination.
class TempDir {
 public:
  static Result<TempDir> Create();  // MkdirTempMivra
  TempDir(TempDir&& other) noexcept;
  TempDir& operator=(TempDir&&) = delete;
  ~TempDir();
  const std::string& path() const { return path_; }

 private:
  explicit TempDir(std::string path);
  std::string path_;
  std::optional<CleanupRegistration> registration_;
};

// Creates `path` and its missing parents with mode 0755 (before the umask).
Status MakeDirs(const std::string& path);

// The folder part of a path ("" for a bare file name).
std::string DirName(const std::string& path);

// The shortest path naming the same file by lexical processing: repeated
// slashes, "." elements and "name/.." pairs removed ("." for an empty path).
std::string CleanPath(std::string_view path);

// Joins the non-empty parts with "/" and cleans the result
// ("./app/" + "src" -> "app/src"); "" when every part is empty.
std::string JoinClean(std::initializer_list<std::string_view> parts);

// Joins path parts with "/".
std::string JoinPath(std::string_view a, std::string_view b);

}  // namespace mivra::core::utils
