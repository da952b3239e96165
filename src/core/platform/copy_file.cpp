// The parts of copy_file.hpp that are the same on every system.
#include "core/platform/copy_file.hpp"

namespace mivra::core::platform {

std::optional<CopyStage> CopyStageOf(const Error& error) {
  if (const CopyFailure* failure = error.As<CopyFailure>()) return failure->stage;
  return std::nullopt;
}

}  // namespace mivra::core::platform
