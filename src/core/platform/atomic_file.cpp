// The parts of atomic_file.hpp that are the same on every system.
#include "core/platform/atomic_file.hpp"

#include "core/platform/random_name.hpp"

namespace mivra::core::platform {

std::string TemporaryNameBeside(std::string_view name) {
  return "." + std::string(name) + ".mivra-tmp-" + RandomName(10);
}

Status ReplaceFile(const std::string& path, std::string_view data, FileMode mode, ModePolicy policy,
                   LinkPolicy links) {
  TRY_ASSIGN(AtomicFile file, AtomicFile::Create(path, {mode, policy, links}));
  TRY(file.Write(data));
  return file.Commit();
}

}  // namespace mivra::core::platform
