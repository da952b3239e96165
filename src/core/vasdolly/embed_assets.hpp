#pragma once
// Files compiled into the program. The table is generated at build time by
// cmake/resources.cmake (today: the channel tool "VasDolly.jar").

#include <cstddef>
#include <string>
#include <string_view>

#include "core/base/errors.hpp"

namespace mivra::core::vasdolly {

struct EmbeddedFile {
  std::string_view name;
  std::string_view data;
};

// Defined in the generated source.
extern const EmbeddedFile kEmbeddedFiles[];
extern const std::size_t kEmbeddedFileCount;

// Read-only access to the embedded files by name.
struct EmbedAssetsFS {
  // A copy of the file's bytes, or "open <name>: file does not exist".
  static Result<std::string> ReadFile(std::string_view name);
};

}  // namespace mivra::core::vasdolly
