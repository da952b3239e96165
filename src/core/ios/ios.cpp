#include "core/ios/ios.hpp"

#include <fmt/format.h>

#include <optional>

#include "core/ios/packer/packer.hpp"
#include "core/ios/provider/data_provider.hpp"
#include "core/platform/temp_files.hpp"
#include "core/provider/data_provider_base.hpp"

namespace mivra::core::ios {

Result<IOSProcesser> IOSProcesser::New(const config::Config& cfg) {
  TRY_ASSIGN(http::HttpClient client, core::provider::NewProfileClient(cfg));
  return IOSProcesser(cfg, std::move(client));
}

Status IOSProcesser::Init(const std::string& data_dir, const std::vector<std::string>& distros) {
  TRY_ASSIGN(provider::DataProvider data, provider::NewDataProvider(data_dir, cfg_));
  TRY(data.Setup(distros));
  fmt::print("finished to init build data, filepath={}\n", data.GetDataDir());
  return Ok();
}

Status IOSProcesser::Setup(const std::string& distro, const std::string& data_dir) {
  fmt::print("start setup {}\n", distro);
  std::optional<platform::TempDir> temp;  // removed on every way out
  std::string dir = data_dir;
  if (dir.empty()) {
    TRY_ASSIGN(platform::TempDir made, platform::TempDir::Create());
    temp.emplace(std::move(made));
    dir = temp->path();
  }
  TRY_ASSIGN(provider::DataProvider data, provider::NewDataProvider(dir, cfg_));
  if (temp) TRY(data.Setup({distro}));
  return data.IterateDistro({distro}, [](const provider::Distro& record) -> Status {
    packer::PackRequest request;
    request.DistroName = record.DistroName;
    request.Domains = record.Domains.value_or(std::vector<std::string>{});
    request.Parameters = record.Parameters;
    request.Theme = record.Theme;
    return packer::Pack(request);
  });
}

}  // namespace mivra::core::ios
