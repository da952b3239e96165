#pragma once
// Where java finds the channel tool: one copy of the jar per content in the
// user's mivra folder, kept between runs, so that a run that is killed
// leaves nothing behind and no run writes the jar again.

#include <optional>
#include <string>
#include <string_view>

#include "core/base/errors.hpp"

namespace mivra::core::vasdolly {

// The path of a file holding exactly `jar`:
// "<home>/.mivra/oss/vasdolly/VasDolly-<content hash>.jar". An existing
// file is used when it is a regular file that only its owner may write and
// its bytes are `jar` (compared on every call, so that a damaged or changed
// file is never run); otherwise it is written anew (owner-only, replaced in
// one step), and copies for other contents in that folder are removed.
// nullopt when it cannot be kept there (no home folder, a read-only one, a
// folder others may write to): the caller then uses a temporary copy.
std::optional<std::string> StoredJar(std::string_view jar, const Result<std::string>& home);

// The folder StoredJar keeps its files in, or nullopt without a home folder.
std::optional<std::string> JarStoreFolder(const Result<std::string>& home);

}  // namespace mivra::core::vasdolly
