/*
 * Loads JSON documents and writes or copies build-data files on top of the platform layer's file
 * calls. Loading runs one way: LoadJSONWith takes the parsed value from LoadJSONValue and hands it
 * to the caller's decoder, which is not called when reading or parsing fails. Writing and copying
 * share a mode rule in which only an explicit owner-only mode is forced onto an existing file.
 */
#include "core/provider/file_util.hpp"

#include "core/base/json.hpp"
#include "core/base/path_text.hpp"
#include "core/platform/atomic_file.hpp"
#include "core/platform/copy_file.hpp"

namespace mivra::core::provider {

Result<nlohmann::json> LoadJSONValue(const std::string& path) {
  TRY_ASSIGN(const std::string text, platform::ReadFile(path, kMaxDocumentBytes));
  return base::ParseJSON(text);
}

Status LoadJSONWith(const std::string& path,
                    const std::function<Status(const nlohmann::json&)>& decode) {
  TRY_ASSIGN(const nlohmann::json value, LoadJSONValue(path));
  return decode(value);
}

Status WriteDataFile(const std::string& path, std::string_view data,
                     std::optional<platform::FileMode> mode) {
  TRY(platform::MakeDirs(base::FolderOf(path)));
  // An absent mode compares unequal to kOwnerOnly, so a call without a mode creates with 0644 but
  // does not force that onto an existing file.
  const bool owner_only = mode == platform::kOwnerOnly;
  return platform::ReplaceFile(
      path, data, mode.value_or(0644),
      owner_only ? platform::ModePolicy::Force : platform::ModePolicy::KeepExisting,
      platform::LinkPolicy::ReplaceName);
}

Status CopyFile(const std::string& source, const std::string& destination,
                std::optional<platform::FileMode> mode) {
  platform::CopyOptions options;
  options.mode = mode.value_or(0644);
  if (mode == platform::kOwnerOnly) options.mode_policy = platform::ModePolicy::Force;
  options.same_file = platform::SameFile::LeaveAsIs;
  const Status copied = platform::CopyFile(source, destination, options);
  if (copied) return Ok();
  const Error& e = copied.error();
  // An error that carries no stage counts as a destination write failure, so every failed copy
  // still gets one of the three prefixes.
  switch (platform::CopyStageOf(e).value_or(platform::CopyStage::WriteDestination)) {
    case platform::CopyStage::OpenSource:
    case platform::CopyStage::ReadSource:
      return Wrapf(e, "error reading source file: {}", e);
    case platform::CopyStage::MakeFolder:
      return Wrapf(e, "error creating destination directory: {}", e);
    case platform::CopyStage::OpenDestination:
    case platform::CopyStage::WriteDestination:
      break;
  }
  return Wrapf(e, "error writing to destination file: {}", e);
}

Status CheckCopySource(const std::string& source) {
  // The chunks are dropped, but the file is read through, so a failure partway is found as well as
  // one on opening.
  const Status read = platform::ReadFileChunks(source, [](std::string_view) { return Ok(); });
  if (!read) return Wrapf(read.error(), "error reading source file: {}", read.error());
  return Ok();
}

}  // namespace mivra::core::provider
