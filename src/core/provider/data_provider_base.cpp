#include "core/provider/data_provider_base.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "core/base/json.hpp"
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
    if (entry.type == platform::FileType::Directory) names.push_back(entry.name);
  }
  std::sort(names.begin(), names.end());
  return names;
}

std::optional<std::vector<std::string>> SortedDomains(
    std::optional<std::vector<std::string>> domains) {
  if (domains) std::sort(domains->begin(), domains->end());
  return domains;
}

DataProviderBase::DataProviderBase(http::HttpClient client, std::string data_dir,
                                   std::string game_id, platform::TextStream& out)
    : client_(std::move(client)),
      data_dir_(std::move(data_dir)),
      game_id_(std::move(game_id)),
      out_(&out) {}

Result<DataProviderBase> DataProviderBase::Open(const std::string& dir, const config::Config& cfg,
                                                const http::Connector& connect,
                                                platform::TextStream& out,
                                                std::string_view platform) {
  TRY_ASSIGN(http::HttpClient client, NewProfileClient(cfg, connect));
  out.Print("Mivra CLI is using the following directory for data: {}\n", dir);
  return DataProviderBase(std::move(client), base::JoinPath(dir, platform), cfg.GameId, out);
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
  for (const auto& name : names) TRY(base::CheckPathComponent("distro name", name));
  if (names.empty()) TRY(CheckOnlyBuildData(data_dir_, layout));
  // A named distro's folder is emptied only when it holds nothing but its
  // files (a --data-dir naming a project must not lose its "app" module).
  const DataLayout distro_folder{layout.distro_files, {}, {}};
  for (const auto& name : names) {
    TRY(CheckOnlyBuildData(base::JoinPath(data_dir_, name), distro_folder));
  }
  return Ok();
}

Status DataProviderBase::clean(const std::vector<std::string>& names) const {
  if (names.empty()) {
    if (auto removed = platform::RemoveAll(data_dir_); !removed) {
      const Error& cause = removed.error();
      return Wrapf(cause, "failed to delete directory {}, reason: {}", data_dir_, cause);
    }
    return Ok();
  }
  for (const auto& name : names) {
    const std::string folder = base::JoinPath(data_dir_, name);
    if (auto removed = platform::RemoveAll(folder); !removed) {
      const Error& cause = removed.error();
      return Wrapf(cause, "failed to delete distro {}, reason: {}", name, cause);
    }
  }
  return Ok();
}

Status DataProviderBase::fetch(const std::vector<std::string>& names, const DataLayout& layout,
                               const std::function<Status()>& ask,
                               const std::function<Status()>& write) {
  TRY(checkClean(names, layout));
  TRY(ask());
  TRY(clean(names));
  return write();
}

Status DataProviderBase::fetchDistros(const std::vector<std::string>& names,
                                      const model::Distros& distros, const ParameterRules& rules,
                                      const DistroWriter& write) {
  std::vector<std::string> visit = names;
  if (visit.empty()) {
    for (const auto& [name, distro] : distros.Distros) visit.push_back(name);
  }
  for (const auto& name : visit) {
    TRY(base::CheckPathComponent("distro name", name));
    const auto found = distros.Distros.find(name);
    if (found == distros.Distros.end()) return Errorf("unknown distro {}", name);
    TRY_ASSIGN(const model::DistroParameters parameters, client_.ListParameters(name));
    TRY_ASSIGN(const base::StringMap kept, rules(name, parameters.Parameters));
    TRY_ASSIGN(const std::optional<base::StringMap> theme, client_.GetDistroTheme(name));
    TRY(write(found->second, kept, theme));
  }
  return Ok();
}

Status DataProviderBase::writeDistroRecord(const std::string& name,
                                           const base::JsonValue& record) const {
  const std::string folder = base::JoinPath(data_dir_, name);
  return WriteDataFile(base::JoinPath(folder, kDistroFile), base::WriteJSON(record));
}

}  // namespace mivra::core::provider
