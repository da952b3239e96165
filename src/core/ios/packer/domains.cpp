#include "core/ios/packer/domains.hpp"

#include <fmt/format.h>

#include <filesystem>

#include "core/ios/packer/template.hpp"

namespace mivra::core::ios::packer {

const char* const kUOPSDKConfigTemplate =
    "{\n"
    "  \"app_id\": \"{{douyin_app_id}}\",\n"
    "  \"osdk_type\": \"{{douyin_osdk_type}}\",\n"
    "  \"debug_mode\": \"{{douyin_debug_mode}}\"\n"
    "}";

const std::map<std::string, std::shared_ptr<const Domain>>& DomainMap() {
  static const std::map<std::string, std::shared_ptr<const Domain>> map = {
      {"douyin", std::make_shared<DouyinDomain>()},
  };
  return map;
}

Status DouyinDomain::Pack(const PackDomainRequest& request) const {
  std::error_code ec;
  const auto cwd = std::filesystem::current_path(ec);
  if (ec) return Errorf("error getting current directory: {}", ec.message());
  const std::string target = (cwd / "UOPSDKConfig.json").string();
  if (auto st = GenTemplate(target, kUOPSDKConfigTemplate, request.DistroParameters); !st) {
    return Wrapf(st.error(), "error generating template for {}: {}", "UOPSDKConfig.json", st.error());
  }
  fmt::print("generated {}, filePath = {}\n", "UOPSDKConfig.json", target);
  return Ok();
}

}  // namespace mivra::core::ios::packer
