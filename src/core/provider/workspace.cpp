/*
 * Turns the project root into an absolute path, asking for the current folder only when the root
 * is empty or relative.
 */
#include "core/provider/workspace.hpp"

#include "core/platform/files.hpp"

namespace mivra::core::provider {

Result<std::string> Workspace::AbsoluteRoot() const {
  if (!ProjectRoot.empty() && platform::ToPath(ProjectRoot).is_absolute()) return ProjectRoot;
  TRY_ASSIGN(const std::string cwd, platform::CurrentDirectory());
  if (ProjectRoot.empty()) return cwd;
  return platform::PathString(platform::ToPath(cwd) / platform::ToPath(ProjectRoot));
}

}  // namespace mivra::core::provider
