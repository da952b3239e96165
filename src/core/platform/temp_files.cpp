// The owners of temporary folders and files, the same on every system.
#include "core/platform/temp_files.hpp"

#include "core/platform/teardown.hpp"

namespace mivra::core::platform {

Result<TempDir> TempDir::Create(std::string_view prefix) {
  // Made and registered as one change, so an interruption finds it.
  teardown::FileSystemChange change;
  TRY_ASSIGN(std::string path, MakeTempDir(prefix));
  return TempDir(std::move(path));
}

TempDir::TempDir(std::string path) : path_(std::move(path)) {
  registration_ = std::make_unique<CleanupRegistration>(path_);
}

TempDir::TempDir(TempDir&& other) noexcept : path_(std::move(other.path_)) {
  other.path_.clear();
  registration_ = std::move(other.registration_);
}

TempDir::~TempDir() {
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
  if (registration_) registration_->RemoveNow();
}

}  // namespace mivra::core::platform
