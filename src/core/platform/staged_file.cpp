// The parts of staged_file.hpp that are the same on every system.
#include "core/platform/staged_file.hpp"

#include "core/base/path_text.hpp"
#include "core/platform/atomic_file.hpp"

namespace mivra::core::platform {

StagedFile StagedFile::Beside(const std::string& target) {
  // The folder part keeps its separator ("" for a bare name).
  const std::string name = base::NameOf(target, base::kNativePathStyle);
  const std::string folder = target.substr(0, target.size() - name.size());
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
