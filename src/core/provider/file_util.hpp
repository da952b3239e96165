#pragma once
// JSON files and the build-data copy. Reading, writing and temporary files
// are the platform layer's (core/platform/files.hpp, atomic_file.hpp,
// temp_files.hpp); downloads are core/http/download.hpp; path text is
// core/base/path_text.hpp.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/errors.hpp"
#include "core/base/json_fwd.hpp"
#include "core/platform/files.hpp"

namespace mivra::core::provider {

// The largest JSON record or XML document the program reads from a file.
inline constexpr uint64_t kMaxDocumentBytes = uint64_t{64} << 20;

// Reads (at most kMaxDocumentBytes) and parses a JSON file. Errors are
// unchanged.
Result<nlohmann::json> LoadJSONValue(const std::string& path);
// LoadJSONValue, then `decode` with the value.
Status LoadJSONWith(const std::string& path,
                    const std::function<Status(const nlohmann::json&)>& decode);
// Reads and decodes a JSON file into `target` with `Decode(json, target)`,
// found by argument-dependent lookup. Errors are unchanged.
template <class T>
Status LoadJSON(const std::string& path, T& target) {
  return LoadJSONWith(path, [&](const nlohmann::json& value) { return Decode(value, target); });
}

// Writes one build-data file as a whole, creating its folder: the content
// goes to a temporary file beside it that takes the name only once it is
// complete, so a full disk or a crash leaves the earlier file or none, never
// a part of one. A link at the name is replaced, never written through. A new
// file gets `mode` (0644 when none is given), an existing one keeps its
// mode, except that owner-only 0600 is always set.
Status WriteDataFile(const std::string& path, std::string_view data,
                     std::optional<platform::FileMode> mode = std::nullopt);

// Copies a file, creating the destination's missing folder. A new file gets
// `mode` (0644 when none is given); an existing one is truncated and keeps its
// mode, except that owner-only 0600 is always set. A copy onto the source
// itself leaves it as it is. Errors: "error reading source file: ...",
// "error creating destination directory: ...", "error writing to destination
// file: ...".
Status CopyFile(const std::string& source, const std::string& destination,
                std::optional<platform::FileMode> mode = std::nullopt);

// Reads `source` as CopyFile would, writing nothing: fails with CopyFile's
// "error reading source file: ..." when the copy could not read it.
Status CheckCopySource(const std::string& source);

}  // namespace mivra::core::provider
