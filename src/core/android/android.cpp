#include "core/android/android.hpp"

#include <fmt/format.h>

#include "core/android/provider/data_provider.hpp"
#include "core/base/json.hpp"
#include "core/base/strings.hpp"
#include "core/provider/data_provider_base.hpp"

namespace mivra::core::android {

Result<AndroidProcesser> AndroidProcesser::New(const config::Config& cfg,
                                               core::provider::Workspace workspace) {
  TRY_ASSIGN(Processer base, open(cfg, std::move(workspace)));
  return AndroidProcesser(std::move(base));
}

Status AndroidProcesser::Init(const std::string& data_dir,
                              const std::vector<std::string>& distros) {
  return init(data_dir, distros);
}

Status AndroidProcesser::ListDistros(ListFormat format) {
  TRY_ASSIGN(const model::Distros distros,
             client_.ListDistros(std::string(model::kPlatformAndroid)));
  // The map is ordered by name already: ascending byte order.
  if (format == ListFormat::JSON) {
    base::JsonValue list = base::JsonValue::array();
    for (const auto& [name, distro] : distros.Distros) {
      list.push_back({{"name", name}, {"description", distro.Description}});
    }
    workspace_.Out->Print("{}\n", base::WriteJSON(list));
    return Ok();
  }
  // Names and descriptions come from the service: escape sequences in them
  // must not reach the terminal.
  for (const auto& [name, distro] : distros.Distros) {
    if (distro.Description.empty()) {
      workspace_.Out->Print("{}\n", base::EscapeControl(name));
    } else {
      workspace_.Out->Print("{} ({})\n", base::EscapeControl(name),
                            base::EscapeControl(distro.Description));
    }
  }
  return Ok();
}

}  // namespace mivra::core::android
