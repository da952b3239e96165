#pragma once
// What the Android and iOS build-data providers share: the service client
// built from the profile, the platform directory (<data dir>/<platform>),
// the order of a fetch (check, ask, empty, write), the walk over the
// requested distros of the service, and reading the distro folders back.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/base/errors.hpp"
#include "core/base/path_text.hpp"
#include "core/config/config.hpp"
#include "core/http/client.hpp"
#include "core/model/model.hpp"
#include "core/platform/console.hpp"
#include "core/provider/data_layout.hpp"
#include "core/provider/file_util.hpp"

namespace mivra::core::provider {

inline constexpr std::string_view kDistroFile = "distro.json";
inline constexpr std::string_view kFileVersion = "1.0";

// The service client of a profile: WithUsername(GameId), WithPassword(BuildKey),
// WithEndpoint(Endpoint), so the first empty value is the one reported. Its
// connection is opened with `connect`.
Result<http::HttpClient> NewProfileClient(const config::Config& cfg,
                                          const http::Connector& connect);

// Names of the folders directly in `dir`, in ascending byte order. A listing
// error (a missing folder, say) is returned unchanged.
Result<std::vector<std::string>> ListDistroFolders(const std::string& dir);

// A distro's domains sorted ascending by bytes; nullopt stays nullopt.
std::optional<std::vector<std::string>> SortedDomains(
    std::optional<std::vector<std::string>> domains);

class DataProviderBase {
 public:
  DataProviderBase(DataProviderBase&&) noexcept = default;
  DataProviderBase& operator=(DataProviderBase&&) noexcept = default;

  // The platform directory: the data directory joined with the platform.
  const std::string& GetDataDir() const { return data_dir_; }

 protected:
  DataProviderBase(http::HttpClient client, std::string data_dir, std::string game_id,
                   platform::TextStream& out);

  // Builds the profile's client, then prints the data-directory line with
  // `dir` itself to `out`. Creates nothing on disk.
  static Result<DataProviderBase> Open(const std::string& dir, const config::Config& cfg,
                                       const http::Connector& connect, platform::TextStream& out,
                                       std::string_view platform);

  // A fetch into the platform directory for `names` (all distros when
  // empty): every name is checked as a path component, and what emptying
  // would remove against `layout`, before anything else; then `ask` makes the
  // requests the fetch needs before anything is removed, so that a service
  // that fails them (or answers garbage) leaves the directory as it was;
  // then the directory is emptied and `write` runs last. Emptying removes the
  // named distro folders, each only when it holds nothing but `layout`'s
  // distro files, or the whole directory when no names are given and it
  // holds nothing but what `layout` allows; otherwise the error names the
  // first other entry and nothing is removed.
  Status fetch(const std::vector<std::string>& names, const DataLayout& layout,
               const std::function<Status()>& ask, const std::function<Status()>& write);

  // The platform's rules for one distro's parameters (given its name).
  using ParameterRules =
      std::function<Result<base::StringMap>(const std::string& name, const base::StringMap&)>;
  // Writes one distro's data from the service's record, its parameters after
  // the rules, and its theme.
  using DistroWriter =
      std::function<Status(const model::Distro& distro, const base::StringMap& parameters,
                           const std::optional<base::StringMap>& theme)>;

  // For each of `names` in order (every distro of `distros`, in name order,
  // when none are given): checks the name as a path component, finds it in
  // `distros` ("unknown distro <name>" otherwise), asks the service for its
  // parameters and passes them through `rules`, asks for its theme, and hands
  // all to `write`. The first error ends the walk.
  Status fetchDistros(const std::vector<std::string>& names, const model::Distros& distros,
                      const ParameterRules& rules, const DistroWriter& write);

  // Writes `record` as the distro's "distro.json" (0644), making its folder;
  // staged and renamed, so a failed write leaves the earlier file or none.
  Status writeDistroRecord(const std::string& name, const base::JsonValue& record) const;

  platform::TextStream& out() const { return *out_; }

  http::HttpClient client_;
  std::string data_dir_;
  std::string game_id_;

 private:
  Status checkClean(const std::vector<std::string>& names, const DataLayout& layout) const;
  Status clean(const std::vector<std::string>& names) const;

  platform::TextStream* out_;
};

// What a walk over the distros without names visits.
enum class UnnamedWalk { kEveryFolder, kNone };

// A platform's provider: its "distro.json" record, and what a walk without
// names visits.
template <class Record, UnnamedWalk kUnnamed>
class PlatformDataProvider : public DataProviderBase {
 public:
  using IteratorCallback = std::function<Status(const Record&)>;

  // Loads "distro.json" of each named distro folder into a fresh Record and
  // passes it to `callback`, in order; with no names, every folder of the
  // platform directory in ascending name order, or none, as the platform
  // says. The first error (a refused name, a load error, the callback's)
  // ends the walk.
  Status IterateDistro(const std::vector<std::string>& names,
                       const IteratorCallback& callback) const {
    std::vector<std::string> visit = names;
    if (visit.empty() && kUnnamed == UnnamedWalk::kEveryFolder) {
      TRY_ASSIGN(visit, ListDistroFolders(data_dir_));
    }
    for (const auto& name : visit) {
      TRY(base::CheckPathComponent("distro name", name));
      Record record;
      TRY(core::provider::LoadJSON(base::JoinPath(base::JoinPath(data_dir_, name), kDistroFile),
                                   record));
      TRY(callback(record));
    }
    return Ok();
  }

 protected:
  explicit PlatformDataProvider(DataProviderBase base) : DataProviderBase(std::move(base)) {}
};

}  // namespace mivra::core::provider
