#include "core/provider/data_provider_base.hpp"

#include <dirent.h>
#include <fmt/format.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>

#include "core/utils/strings.hpp"

namespace mivra::core::provider {
namespace fs = std::filesystem;

Result<http::HttpClient> NewProfileClient(const config::Config& cfg) {
  return http::NewClient({http::WithUsername(cfg.GameId), http::WithPassword(cfg.BuildKey),
                          http::WithEndpoint(cfg.Endpoint)});
}

Result<std::vector<std::string>> ListDistroFolders(const std::string& dir) {
  DIR* handle = opendir(dir.c_str());
  if (handle == nullptr) return LastSystemError("open", dir);
  std::vector<std::string> names;
  errno = 0;
  while (const dirent* entry = readdir(handle)) {
    const std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    bool is_dir = entry->d_type == DT_DIR;
    if (entry->d_type == DT_UNKNOWN) {
      struct stat st {};
      is_dir = lstat(utils::JoinPath(dir, name).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    }
    if (is_dir) names.push_back(name);
  }
  const int read_errno = errno;
  closedir(handle);
  if (read_errno != 0) return SystemError("readdirent", dir, read_errno);
  std::sort(names.begin(), names.end());
  return names;
}

std::optional<std::vector<std::string>> SortedDomains(
    std::optional<std::vector<std::string>> domains) {
  if (domains) std::sort(domains->begin(), domains->end());
  return domains;
}

DataProviderBase::DataProviderBase(http::HttpClient client, std::string data_dir,
                                   std::string game_id)
    : client_(std::move(client)), dataDir_(std::move(data_dir)), gameId_(std::move(game_id)) {}

Result<DataProviderBase> DataProviderBase::Open(const std::string& dir, const config::Config& cfg,
                                                std::string_view platform) {
  TRY_ASSIGN(http::HttpClient client, NewProfileClient(cfg));
  fmt::print("Mivra CLI is using the following directory for data: {}\n", dir);
  return DataProviderBase(std::move(client), utils::JoinPath(dir, platform), cfg.GameId);
}

namespace {

// Whether the platform directory may be removed as a whole: it is missing,
// or a folder that holds only build data.
Status CheckOnlyBuildData(const std::string& dir, const DataLayout& layout) {
  std::error_code ec;
  const fs::file_status status = fs::symlink_status(dir, ec);
  if (status.type() == fs::file_type::not_found) return Ok();
  auto cannot_check = [&](const Error& cause) {
    return Wrapf(cause, "failed to delete directory {}, reason: {}", dir, cause);
  };
  if (ec) return cannot_check(SystemError("stat", dir, ec));
  if (status.type() != fs::file_type::directory) {
    return Errorf(
        "will not delete {}: it is not a folder of build data; give --data-dir a folder "
        "of its own",
        dir);
  }
  auto foreign = FirstForeignEntry(dir, layout);
  if (!foreign) return cannot_check(foreign.error());
  if (*foreign) {
    return Errorf(
        "will not delete {}: it holds {}, which is not build data written by init; give "
        "--data-dir a folder of its own",
        dir, utils::Quote(**foreign));
  }
  return Ok();
}

}  // namespace

Status DataProviderBase::checkClean(const std::vector<std::string>& names,
                                    const DataLayout& layout) const {
  for (const auto& name : names) TRY(utils::CheckPathComponent("distro name", name));
  if (names.empty()) TRY(CheckOnlyBuildData(dataDir_, layout));
  return Ok();
}

Status DataProviderBase::clean(const std::vector<std::string>& names,
                               const DataLayout& layout) const {
  TRY(checkClean(names, layout));
  std::error_code ec;
  if (names.empty()) {
    fs::remove_all(dataDir_, ec);
    if (ec) {
      const Error cause = SystemError("remove", dataDir_, ec);
      return Wrapf(cause, "failed to delete directory {}, reason: {}", dataDir_, cause);
    }
    return Ok();
  }
  for (const auto& name : names) {
    const std::string folder = utils::JoinPath(dataDir_, name);
    fs::remove_all(folder, ec);
    if (ec) {
      const Error cause = SystemError("remove", folder, ec);
      return Wrapf(cause, "failed to delete distro {}, reason: {}", name, cause);
    }
  }
  return Ok();
}

}  // namespace mivra::core::provider
