/*
 * Holds the table of domains with their own packing step and the one step in it, which renders a
 * JSON config from the distro's parameters. The packer looks names up in the table and then runs
 * the steps it found.
 */
#include "core/ios/packer/domains.hpp"

#include "core/ios/packer/template.hpp"
#include "core/platform/files.hpp"
#include "core/platform/path.hpp"

namespace mivra::core::ios::packer {

// The placeholder names are keys of the distro parameters. A missing key leaves an empty string
// between the quotes, and an inserted quote arrives as &#34;, so it does not end the JSON string.
const char* const kUOPSDKConfigTemplate =
    "{\n"
    "  \"app_id\": \"{{douyin_app_id}}\",\n"
    "  \"osdk_type\": \"{{douyin_osdk_type}}\",\n"
    "  \"debug_mode\": \"{{douyin_debug_mode}}\"\n"
    "}";

// The local static is built on the first call and shared by later ones.
const std::map<std::string, std::shared_ptr<const Domain>>& DomainMap() {
  static const std::map<std::string, std::shared_ptr<const Domain>> map = {
      {"douyin", std::make_shared<DouyinDomain>()},
  };
  return map;
}

Status DouyinDomain::Pack(const PackDomainRequest& request) const {
  auto root = request.Workspace.AbsoluteRoot();
  if (!root) return Errorf("error getting current directory: {}", root.error().Code().message());
  const std::string target = platform::PathString(platform::ToPath(*root) / "UOPSDKConfig.json");
  if (auto st = GenTemplate(target, kUOPSDKConfigTemplate, request.DistroParameters); !st) {
    return Wrapf(st.error(), "error generating template for {}: {}", "UOPSDKConfig.json",
                 st.error());
  }
  request.Workspace.Out->Print("generated {}, filePath = {}\n", "UOPSDKConfig.json", target);
  return Ok();
}

}  // namespace mivra::core::ios::packer
