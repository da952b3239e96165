#include "core/platform/console.hpp"

namespace mivra::core::platform {

// The arguments are the bytes the caller passed, which on these systems
// are taken as UTF-8 as they stand.
std::vector<std::string> Arguments(int argc, char** argv) {
  if (argc <= 1) return {};
  return std::vector<std::string>(argv + 1, argv + argc);
}

// Terminals take the bytes mivra writes as they are.
void ConfigureConsole() {}

// A program started from a file manager here has no window of its own.
bool StartedFromFileManager() { return false; }

}  // namespace mivra::core::platform
