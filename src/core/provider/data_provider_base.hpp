#pragma once
// What the Android and iOS build-data providers share: the service client
// built from the profile, the platform directory (<data dir>/<platform>),
// emptying it before a fetch, and walking its distro folders.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/base/errors.hpp"
#include "core/base/path_text.hpp"
#include "core/config/config.hpp"
#include "core/http/client.hpp"
#include "core/model/model.hpp"
#include "core/provider/data_layout.hpp"
#include "core/provider/file_util.hpp"

namespace mivra::core::provider {

inline constexpr std::string_view kDistroFile = "distro.json";
inline constexpr std::string_view kFileVersion = "1.0";

// The service client of a profile: WithUsername(GameId), WithPassword(BuildKey),
// WithEndpoint(Endpoint), so the first empty value is the one reported. Its
// connection is opened with `connect`.
Result<http::HttpClient> NewProfileClient(
    const config::Config& cfg, const http::Connector& connect = http::DefaultConnector());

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
  const std::string& GetDataDir() const { return dataDir_; }

 protected:
  DataProviderBase(http::HttpClient client, std::string data_dir, std::string game_id);

  // Builds the profile's client, then prints the data-directory line with
  // `dir` itself. Creates nothing on disk.
  static Result<DataProviderBase> Open(const std::string& dir, const config::Config& cfg,
                                       const http::Connector& connect, std::string_view platform);

  // Empties the platform directory before a fetch: the named distro folders,
  // or the whole directory when no names are given. Every name is checked
  // as a path component before anything is removed. The whole directory is
  // removed only when it holds nothing but what `layout` allows, a named
  // distro folder only when it holds nothing but `layout`'s distro files;
  // otherwise the error names the first other entry and nothing is removed.
  Status clean(const std::vector<std::string>& names, const DataLayout& layout) const;
  // The checks of `clean` alone, removing nothing: for a fetch that wants to
  // refuse before it asks the service anything.
  Status checkClean(const std::vector<std::string>& names, const DataLayout& layout) const;

  // Loads "distro.json" of each named distro folder into a fresh Record and
  // passes it to `callback`, in order; with no names and `list_when_empty`,
  // the folders of the platform directory in ascending order. The first error
  // (a refused name, a load error, the callback's) ends the walk.
  template <class Record>
  Status iterateDistroRecords(const std::vector<std::string>& names, bool list_when_empty,
                              const std::function<Status(const Record&)>& callback) const {
    std::vector<std::string> visit = names;
    if (visit.empty() && list_when_empty) {
      TRY_ASSIGN(visit, ListDistroFolders(dataDir_));
    }
    for (const auto& name : visit) {
      TRY(base::CheckPathComponent("distro name", name));
      Record record;
      TRY(core::provider::LoadJSON(base::JoinPath(base::JoinPath(dataDir_, name), kDistroFile),
                                   record));
      TRY(callback(record));
    }
    return Ok();
  }

  http::HttpClient client_;
  std::string dataDir_;
  std::string gameId_;
};

}  // namespace mivra::core::provider
