// The parts of staged_file.hpp that are the same on every system.
#include "core/platform/staged_file.hpp"

#include "core/platform/atomic_file.hpp"

namespace mivra::core::platform {

StagedFile StagedFile::Beside(const std::string& target) {
  const size_t slash = target.find_last_of('/');
  const std::string folder = slash == std::string::npos ? "" : target.substr(0, slash + 1);
  const std::string name = slash == std::string::npos ? target : target.substr(slash + 1);
  return StagedFile(target, folder + TemporaryNameBeside(name));
}

StagedFile::StagedFile(std::string target, std::string path)
    : target_(std::move(target)),
      path_(std::move(path)),
      registration_(std::make_unique<CleanupRegistration>(path_)) {}

StagedFile::StagedFile(StagedFile&& other) noexcept = default;

StagedFile::~StagedFile() {
  if (registration_) registration_->RemoveNow();
}

}  // namespace mivra::core::platform
