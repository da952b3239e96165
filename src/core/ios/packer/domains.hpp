#pragma once
// The iOS SDK domains that have a packing step of their own.

#include <map>
#include <memory>
#include <string>

#include "core/base/errors.hpp"
#include "core/base/string_map.hpp"

namespace mivra::core::ios::packer {

struct PackDomainRequest {
  base::StringMap DistroParameters;
};

class Domain {
 public:
  virtual ~Domain() = default;
  virtual Status Pack(const PackDomainRequest& request) const = 0;
};

// Writes Douyin's "UOPSDKConfig.json" into the working directory.
class DouyinDomain : public Domain {
 public:
  Status Pack(const PackDomainRequest& request) const override;
};

// "douyin" → DouyinDomain; filled once, read only.
const std::map<std::string, std::shared_ptr<const Domain>>& DomainMap();

// The template of "UOPSDKConfig.json".
extern const char* const kUOPSDKConfigTemplate;

}  // namespace mivra::core::ios::packer
