/*
 * Finds an embedded file by scanning the table for the exact name; the first match is copied out.
 */
#include "core/vasdolly/embed_assets.hpp"

namespace mivra::core::vasdolly {

Result<std::string> EmbedAssetsFS::ReadFile(std::string_view name) {
  for (std::size_t i = 0; i < kEmbeddedFileCount; ++i) {
    if (kEmbeddedFiles[i].name == name) return std::string(kEmbeddedFiles[i].data);
  }
  return Errorf("open {}: file does not exist", name);
}

}  // namespace mivra::core::vasdolly
