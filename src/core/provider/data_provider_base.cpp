/*
 * Sets up what data providers share and guards the deletion of their data. Open builds the HTTP
 * client and joins the platform's name to the data folder; clean later removes either that whole
 * directory or the named distro folders in it. It calls checkClean before removing anything, and
 * that refuses when FirstForeignEntry finds something the layout does not allow. The free
 * functions list and sort names so that their order is stable.
 */
#include "core/provider/data_provider_base.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "core/base/strings.hpp"
#include "core/platform/files.hpp"

namespace mivra::core::provider {

Result<http::HttpClient> NewProfileClient(const config::Config& cfg,
                                          const http::Connector& connect) {
  return http::NewClient({http::WithUsername(cfg.GameId), http::WithPassword(cfg.BuildKey),
                          http::WithEndpoint(cfg.Endpoint)},
                         connect);
}

Result<std::vector<std::string>> ListDistroFolders(const std::string& dir) {
  TRY_ASSIGN(const auto entries, platform::ReadDir(dir));
  std::vector<std::string> names;
  for (const auto& entry : entries) {
    // Top-level files that sit beside the distro folders are skipped.
    if (entry.type == platform::FileType::Directory) names.push_back(entry.name);
  }
  std::sort(names.begin(), names.end());
  return names;
}

std::optional<std::vector<std::string>> SortedDomains(
    std::optional<std::vector<std::string>> domains) {
  // An absent list stays absent, distinct from an empty one.
  if (domains) std::sort(domains->begin(), domains->end());
  return domains;
}

DataProviderBase::DataProviderBase(http::HttpClient client, std::string data_dir,
                                   std::string game_id)
    : client_(std::move(client)), dataDir_(std::move(data_dir)), gameId_(std::move(game_id)) {}

Result<DataProviderBase> DataProviderBase::Open(const std::string& dir, const config::Config& cfg,
                                                const http::Connector& connect,
                                                std::string_view platform) {
  // The client comes first, so a failed setup prints nothing about the data directory.
  TRY_ASSIGN(http::HttpClient client, NewProfileClient(cfg, connect));
  fmt::print("Mivra CLI is using the following directory for data: {}\n", dir);
  // The stored directory is the platform's subfolder, so a clean without names leaves the rest of
  // `dir` alone.
  return DataProviderBase(std::move(client), base::JoinPath(dir, platform), cfg.GameId);
}

namespace {

// Whether the platform directory may be removed as a whole: it is missing,
// or a folder that holds only build data.
Status CheckOnlyBuildData(const std::string& dir, const DataLayout& layout) {
  const auto info = platform::GetLinkInfo(dir);
  if (!info && info.error().IsNotFound()) return Ok();
  auto cannot_check = [&](const Error& cause) {
    return Wrapf(cause, "failed to delete directory {}, reason: {}", dir, cause);
  };
  if (!info) return cannot_check(info.error());
  // The entry's own type counts, so a link is refused even when it points to a folder.
  if (info->type != platform::FileType::Directory) {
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
        dir, base::Quote(**foreign));
  }
  return Ok();
}

}  // namespace

Status DataProviderBase::checkClean(const std::vector<std::string>& names,
                                    const DataLayout& layout) const {
  // Names are checked before any is joined to dataDir_, since clean hands the joined path to
  // RemoveAll.
  for (const auto& name : names) TRY(base::CheckPathComponent("distro name", name));
  if (names.empty()) TRY(CheckOnlyBuildData(dataDir_, layout));
  // A named distro's folder is emptied only when it holds nothing but its
  // files (a --data-dir naming a project must not lose its "app" module).
  const DataLayout distro_folder{layout.distro_files, {}, {}};
  // Distro files act as top-level files here: with distro_files {"a.json"}, a regular "a.json"
  // passes but "src/a.json" is refused, because this layout's own distro list is empty. Every
  // folder is checked before clean removes the first, so for "x" and "y" a foreign file in "y"
  // leaves "x" in place too.
  for (const auto& name : names) {
    TRY(CheckOnlyBuildData(base::JoinPath(dataDir_, name), distro_folder));
  }
  return Ok();
}

Status DataProviderBase::clean(const std::vector<std::string>& names,
                               const DataLayout& layout) const {
  TRY(checkClean(names, layout));
  if (names.empty()) {
    if (auto removed = platform::RemoveAll(dataDir_); !removed) {
      const Error& cause = removed.error();
      return Wrapf(cause, "failed to delete directory {}, reason: {}", dataDir_, cause);
    }
    return Ok();
  }
  for (const auto& name : names) {
    const std::string folder = base::JoinPath(dataDir_, name);
    // Stops at the first failure: if "y" fails among "x", "y" and "z", "x" is already gone and "z"
    // is untouched.
    if (auto removed = platform::RemoveAll(folder); !removed) {
      const Error& cause = removed.error();
      return Wrapf(cause, "failed to delete distro {}, reason: {}", name, cause);
    }
  }
  return Ok();
}

}  // namespace mivra::core::provider
