// The parts of atomic_file.hpp that are the same on every system.
#include "core/platform/atomic_file.hpp"

#include <cerrno>

#include "core/base/path_text.hpp"
#include "core/platform/teardown.hpp"
#include "core/platform/temp_files.hpp"

namespace mivra::core::platform {
namespace {

// Chooses temporary names beside a target and runs the system-independent steps around them.
// AtomicFile::Create settles the target and its folder before handing both to Begin, and
// ReplaceFile chains Create, Write and Commit, stopping at the first error. StagedFile only picks
// and registers a name; its destructor removes that file as long as the registration is still
// held.
constexpr int kNameAttempts = 100;

}  // namespace

std::string TemporaryNameBeside(std::string_view name) {
  return "." + std::string(name) + ".mivra-tmp-" + RandomName(10);
}

Result<std::string> CreateBeside(const std::string& target, const std::string& folder,
                                 const std::function<Result<bool>(const std::string&)>& create) {
  const std::string name = base::NameOf(target, base::kNativePathStyle);
  for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
    const std::string candidate =
        base::JoinPath(folder, TemporaryNameBeside(name), base::kNativePathStyle);
    // Made anew for each attempt, so it spans the creation and any registration done inside
    // `create`, and ends before the next name is tried.
    teardown::FileSystemChange change;
    TRY_ASSIGN(const bool created, create(candidate));
    if (created) return candidate;
  }
  return SystemError("create temporary file in", folder, EEXIST);
}

Result<AtomicFile> AtomicFile::Create(const std::string& path, const AtomicFileOptions& options) {
  std::string target = path;
  if (options.links == LinkPolicy::FollowLink) {
    TRY_ASSIGN(target, atomic_file::FollowLinks(path));
  }
  std::string folder = base::FolderOf(target, base::kNativePathStyle);
  if (folder.empty()) folder = ".";
  return Begin(std::move(target), std::move(folder), options);
}

Status ReplaceFile(const std::string& path, std::string_view data, FileMode mode, ModePolicy policy,
                   LinkPolicy links) {
  TRY_ASSIGN(AtomicFile file, AtomicFile::Create(path, {mode, policy, links}));
  TRY(file.Write(data));
  return file.Commit();
}

StagedFile StagedFile::Beside(const std::string& target) {
  // The folder part keeps its separator ("" for a bare name).
  const std::string name = base::NameOf(target, base::kNativePathStyle);
  // Cutting the name off the end keeps the caller's spelling: "out/a.bin" is 9 characters with a
  // 5-character name, which leaves "out/".
  const std::string folder = target.substr(0, target.size() - name.size());
  return StagedFile(target, folder + TemporaryNameBeside(name));
}

// Members are initialised in declaration order, so path_ already holds the moved text when the
// registration reads it.
StagedFile::StagedFile(std::string target, std::string path)
    : target_(std::move(target)),
      path_(std::move(path)),
      registration_(std::make_unique<CleanupRegistration>(path_)) {}

StagedFile::StagedFile(StagedFile&& other) noexcept = default;

StagedFile::~StagedFile() {
  if (registration_) registration_->RemoveNow();
}

}  // namespace mivra::core::platform
