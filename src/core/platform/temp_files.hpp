#pragma once
// Temporary folders and files that never outlive the run: their owners
// remove them, and so does an interruption (see signals.hpp).

#include <memory>
#include <string>
#include <string_view>

#include "core/platform/files.hpp"
#include "core/platform/signals.hpp"

namespace mivra::core::platform {

// The prefix of mivra's temporary build-data folders.
inline constexpr std::string_view kMivraTempPrefix = "mivra_";

// Creates "<TempDirectory()>/<prefix><random>", new and owner-only (0700),
// and gives back its path; the caller removes it.
Result<std::string> MakeTempDir(std::string_view prefix);

// Owns a temporary folder made by MakeTempDir: removes it when it goes out
// of scope, and also when the run is interrupted.
class TempDir {
 public:
  static Result<TempDir> Create(std::string_view prefix = kMivraTempPrefix);
  TempDir(TempDir&& other) noexcept;
  TempDir& operator=(TempDir&&) = delete;
  ~TempDir();
  const std::string& path() const { return path_; }

 private:
  explicit TempDir(std::string path);
  std::string path_;
  std::unique_ptr<CleanupRegistration> registration_;
};

// Owns a new temporary file "<folder>/<prefix><random><suffix>", created
// exclusively with owner-only mode 0600 and open for writing. Removed when
// it goes out of scope, and also when the run is interrupted.
class TempFile {
 public:
  TempFile(TempFile&& other) noexcept;
  TempFile& operator=(TempFile&&) = delete;
  ~TempFile();

  const std::string& path() const { return path_; }
  Status Write(std::string_view data) { return file_.Write(data); }
  // Closes the file (it stays until the TempFile goes).
  Status Close() { return file_.Close(); }

 private:
  friend Result<TempFile> CreateTempFile(const std::string&, std::string_view, std::string_view);
  TempFile(std::string path, OutputFile file);
  std::string path_;
  OutputFile file_;
  std::unique_ptr<CleanupRegistration> registration_;
};

// Error: the file system's ("open <folder>/<prefix>...: ...").
Result<TempFile> CreateTempFile(const std::string& folder, std::string_view prefix,
                                std::string_view suffix);

// `length` random characters from [a-z0-9], for names that must be new.
std::string RandomName(size_t length);

}  // namespace mivra::core::platform
