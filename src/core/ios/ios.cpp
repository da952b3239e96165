/*
 * Carries one distro's stored record from the build data to the packer. Setup obtains the data,
 * copies the record into a pack request, and hands back the packer's status through the iteration
 * callback.
 */
#include "core/ios/ios.hpp"

#include "core/ios/packer/packer.hpp"

namespace mivra::core::ios {

Result<IOSProcesser> IOSProcesser::New(const config::Config& cfg,
                                       core::provider::Workspace workspace) {
  TRY_ASSIGN(Processer base, open(cfg, std::move(workspace)));
  return IOSProcesser(std::move(base));
}

Status IOSProcesser::Init(const std::string& data_dir, const std::vector<std::string>& distros) {
  return init(data_dir, distros);
}

Status IOSProcesser::Setup(const std::string& distro, const std::string& data_dir) {
  workspace_.Out->Print("start setup {}\n", distro);
  using BuildData = core::provider::BuildData<provider::DataProvider>;
  TRY_ASSIGN(const BuildData build_data, buildData(data_dir, {distro}));
  // The name must be passed here, because IterateDistro visits nothing for an empty list.
  return build_data.Data.IterateDistro({distro}, [this](const provider::Distro& record) -> Status {
    packer::PackRequest request;
    request.DistroName = record.DistroName;
    // Absent domains become an empty list; parameters and theme stay optional.
    request.Domains = record.Domains.value_or(std::vector<std::string>{});
    request.Parameters = record.Parameters;
    request.Theme = record.Theme;
    return packer::Pack(request, workspace_);
  });
}

}  // namespace mivra::core::ios
