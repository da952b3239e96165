/*
 * Fills a data directory with Android build data and lists the distros the build service offers.
 * New makes the profile's client first and keeps it beside the profile and the connector;
 * ListDistros asks through that client, while Init hands the profile and connector to a data
 * provider that does the filling.
 */
#include "core/android/android.hpp"

#include <fmt/format.h>

#include "core/android/provider/data_provider.hpp"
#include "core/base/json.hpp"
#include "core/base/strings.hpp"
#include "core/provider/data_provider_base.hpp"

namespace mivra::core::android {

Result<AndroidProcesser> AndroidProcesser::New(const config::Config& cfg,
                                               const http::Connector& connect) {
  TRY_ASSIGN(http::HttpClient client, core::provider::NewProfileClient(cfg, connect));
  return AndroidProcesser(cfg, std::move(client), connect);
}

Status AndroidProcesser::Init(const std::string& data_dir,
                              const std::vector<std::string>& distros) {
  TRY_ASSIGN(provider::DataProvider data, provider::NewDataProvider(data_dir, cfg_, connect_));
  // Must succeed before the line below, which tells the user that the data is in place.
  TRY(data.Setup(distros));
  fmt::print("finished to init build data, filepath={}\n", data.GetDataDir());
  return Ok();
}

Status AndroidProcesser::ListDistros(ListFormat format) {
  TRY_ASSIGN(const model::Distros distros,
             client_.ListDistros(std::string(model::kPlatformAndroid)));
  // The map is ordered by name already: ascending byte order.
  if (format == ListFormat::JSON) {
    // Starts as an array rather than null, so a service without distros still gives [].
    base::JsonValue list = base::JsonValue::array();
    for (const auto& [name, distro] : distros.Distros) {
      list.push_back({{"name", name}, {"description", distro.Description}});
    }
    fmt::print("{}\n", base::WriteJSON(list));
    return Ok();
  }
  // Names and descriptions come from the service: escape sequences in them
  // must not reach the terminal.
  for (const auto& [name, distro] : distros.Distros) {
    if (distro.Description.empty()) {
      fmt::print("{}\n", base::EscapeControl(name));
    } else {
      fmt::print("{} ({})\n", base::EscapeControl(name), base::EscapeControl(distro.Description));
    }
  }
  return Ok();
}

}  // namespace mivra::core::android
