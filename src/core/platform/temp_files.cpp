// Temporary folders and files. Only the making of a new folder differs
// between systems.
#include "core/platform/temp_files.hpp"

#ifdef _WIN32
#include "core/platform/windows_util.hpp"
#else
#include <stdlib.h>
#endif

#include <cerrno>
#include <random>

#include "core/base/path_text.hpp"
#include "core/platform/env.hpp"
#include "core/platform/teardown.hpp"

namespace mivra::core::platform {
namespace {

// Ten characters from an alphabet of 36 give about 3.7e15 names, so even a second attempt is rare;
// the bound keeps the loops from running forever.
constexpr int kNameAttempts = 100;

}  // namespace

std::string RandomName(size_t length) {
  static constexpr char kAlphabet[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  // Each thread seeds its own engine on its first call, so concurrent callers share no state and
  // need no lock.
  thread_local std::mt19937_64 engine{std::random_device{}()};
  // Both bounds are inclusive and sizeof counts the closing null: 37 - 2 = 35 is the index of '9',
  // the last character.
  std::uniform_int_distribution<size_t> pick(0, sizeof(kAlphabet) - 2);
  std::string out;
  out.reserve(length);
  for (size_t i = 0; i < length; ++i) out.push_back(kAlphabet[pick(engine)]);
  return out;
}

#ifdef _WIN32
// The folder is new (created, not found); it gets the access rules of the
// user's temporary folder, which are the user's own.
Result<std::string> MakeTempDir(std::string_view prefix) {
  const std::string base = TempDirectory();
  std::string path;
  teardown::FileSystemChange change;
  for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
    path = base::JoinPath(base, std::string(prefix) + RandomName(10), base::PathStyle::kWindows);
    if (CreateDirectoryW(win::WidePath(path).c_str(), nullptr)) return path;
    // Only a taken name is worth another attempt; other errors end the loop at once.
    if (GetLastError() != ERROR_ALREADY_EXISTS) return win::LastWin32Error("mkdir", path);
  }
  return SystemError("mkdir", path, EEXIST);
}
#else
Result<std::string> MakeTempDir(std::string_view prefix) {
  std::string path = base::JoinPath(TempDirectory(), std::string(prefix) + "XXXXXX");
  teardown::FileSystemChange change;
  // mkdtemp overwrites the six X's inside `path` itself, so on success the string already holds
  // the real name.
  if (mkdtemp(path.data()) == nullptr) return LastSystemError("mkdir", path);
  return path;
}
#endif

Result<TempFile> CreateTempFile(const std::string& folder, std::string_view prefix,
                                std::string_view suffix) {
  teardown::FileSystemChange change;  // created and registered as one change
  std::string path;
  for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
    path = base::JoinPath(folder, std::string(prefix) + RandomName(10) + std::string(suffix),
                          base::kNativePathStyle);
    auto file = OutputFile::Create(path, kOwnerOnly, ModePolicy::Force, ExistingFile::Fail);
    // The TempFile is built, and its path registered, before `change` is destroyed, so no teardown
    // can fall between creating and registering.
    if (file) return TempFile(path, std::move(*file));
    if (!file.error().Is(std::errc::file_exists)) return file.error();
  }
  return SystemError("open", path, EEXIST);
}

Result<TempDir> TempDir::Create(std::string_view prefix) {
  // Made and registered as one change, so an interruption finds it.
  teardown::FileSystemChange change;
  // MakeTempDir takes a change of its own; nested in the outer one, it leaves no gap before the
  // constructor registers the path.
  TRY_ASSIGN(std::string path, MakeTempDir(prefix));
  return TempDir(std::move(path));
}

TempDir::TempDir(std::string path) : path_(std::move(path)) {
  registration_ = std::make_unique<CleanupRegistration>(path_);
}

TempDir::TempDir(TempDir&& other) noexcept : path_(std::move(other.path_)) {
  // A moved-from string has an unspecified value, so it is emptied by hand.
  other.path_.clear();
  registration_ = std::move(other.registration_);
}

TempDir::~TempDir() {
  // Null after a move, so only the last owner removes the folder.
  if (registration_) registration_->RemoveNow();  // a failed removal is not reported
}

TempFile::TempFile(std::string path, OutputFile file)
    : path_(std::move(path)), file_(std::move(file)) {
  registration_ = std::make_unique<CleanupRegistration>(path_);
}

TempFile::TempFile(TempFile&& other) noexcept
    : path_(std::move(other.path_)), file_(std::move(other.file_)) {
  other.path_.clear();
  registration_ = std::move(other.registration_);
}

TempFile::~TempFile() {
  (void)file_.Close();
  // Comes after the close because Windows can refuse to remove a file that is still open. After a
  // move the pointer is null and nothing is removed.
  if (registration_) registration_->RemoveNow();
}

}  // namespace mivra::core::platform
