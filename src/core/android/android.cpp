#include "core/android/android.hpp"

#include "core/utils/file_util.hpp"
#include "core/utils/json.hpp"
#include "core/utils/strings.hpp"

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
    utils::JsonValue list = utils::JsonValue::array();
    for (const auto& [name, distro] : distros.Distros) {
      list.push_back({{"name", name}, {"description", distro.Description}});
    }
    workspace_.Out->Print("{}\n", utils::WriteJSON(list));
    return Ok();
  }
  // Names and descriptions come from the service: escape sequences in them
  // must not reach the terminal.
  for (const auto& [name, distro] : distros.Distros) {
    if (distro.Description.empty()) {
      workspace_.Out->Print("{}\n", utils::EscapeControl(name));
    } else {
      workspace_.Out->Print("{} ({})\n", utils::EscapeControl(name),
                            utils::EscapeControl(distro.Description));
    }
  }
  return Ok();
}

}  // namespace mivra::core::android
