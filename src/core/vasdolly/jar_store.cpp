#include "core/vasdolly/jar_store.hpp"

#include <fmt/format.h>

#include <cstdint>

#include "core/config/config.hpp"
#include "core/platform/atomic_file.hpp"
#include "core/platform/files.hpp"

namespace mivra::core::vasdolly {
namespace {

constexpr std::string_view kPrefix = "VasDolly-";
constexpr std::string_view kSuffix = ".jar";
// Write permission for the group or others.
constexpr platform::FileMode kWritableByOthers = 022;

// FNV-1a over the bytes: it only tells contents apart, since every use
// compares the whole file with the jar anyway.
uint64_t ContentHash(std::string_view bytes) {
  uint64_t hash = 0xcbf29ce484222325ULL;
  for (const char c : bytes) {
    hash ^= static_cast<unsigned char>(c);
    hash *= 0x100000001b3ULL;
  }
  return hash;
}

bool OwnerOnlyWritable(const std::string& path, platform::FileType type) {
  auto info = platform::GetLinkInfo(path);
  return info && info->type == type && (info->mode & kWritableByOthers) == 0;
}

bool HoldsJar(const std::string& path, std::string_view jar) {
  if (!OwnerOnlyWritable(path, platform::FileType::Regular)) return false;
  auto bytes = platform::ReadFile(path, jar.size() + 1);
  return bytes && *bytes == jar;
}

// Removes the copies of other contents (jars of other mivra versions).
void RemoveOthers(const std::string& folder, std::string_view keep) {
  auto entries = platform::ReadDir(folder);
  if (!entries) return;
  for (const auto& entry : *entries) {
    if (entry.type == platform::FileType::Regular && entry.name != keep &&
        entry.name.starts_with(kPrefix) && entry.name.ends_with(kSuffix)) {
      (void)platform::RemoveFile(folder + "/" + entry.name);
    }
  }
}

}  // namespace

std::optional<std::string> JarStoreFolder(const Result<std::string>& home) {
  if (!home) return std::nullopt;
  // The home folder itself is never made.
  auto info = platform::GetFileInfo(*home);
  if (!info || info->type != platform::FileType::Directory) return std::nullopt;
  auto mivra_dir = config::GetMivraDir(home);
  if (!mivra_dir) return std::nullopt;
  return *mivra_dir + "/oss/vasdolly";
}

std::optional<std::string> StoredJar(std::string_view jar, const Result<std::string>& home) {
  const auto folder = JarStoreFolder(home);
  if (!folder) return std::nullopt;
  const std::string name = fmt::format("{}{:016x}{}", kPrefix, ContentHash(jar), kSuffix);
  const std::string path = *folder + "/" + name;
  if (HoldsJar(path, jar)) return path;

  if (!platform::MakeDirs(*folder)) return std::nullopt;
  // A folder that others may write to could have the file swapped between
  // the check and java's start.
  if (!OwnerOnlyWritable(*folder, platform::FileType::Directory)) return std::nullopt;
  if (!platform::ReplaceFile(path, jar, platform::kOwnerOnly, platform::ModePolicy::Force,
                             platform::LinkPolicy::ReplaceName)) {
    return std::nullopt;
  }
  RemoveOthers(*folder, name);
  return path;
}

}  // namespace mivra::core::vasdolly
