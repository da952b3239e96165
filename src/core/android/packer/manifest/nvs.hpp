#pragma once
// The network security rule that lets the SDK's NVS feature reach its HTTP
// domain (and subdomains) in cleartext. The entry point is
// AndroidManifest::EnsureNVSNetworkSecurityConfig (manifest.hpp).

#include <optional>
#include <string>
#include <string_view>

#include "core/android/packer/manifest/manifest.hpp"

namespace mivra::core::android::packer::manifest {

// The resource name of a plain local XML resource reference
// ("@xml/<letters, digits and _>"), or nothing for any other reference.
std::optional<std::string> LocalXMLResourceName(std::string_view reference);

// The file and reference of the resource created when the manifest names none.
inline constexpr std::string_view kNVSConfigFileName = "mivrasdk_nvs_network_security_config.xml";
inline constexpr std::string_view kNVSConfigReference = "@xml/mivrasdk_nvs_network_security_config";

// Makes one network security document permit cleartext for the NVS domain:
// reuses (and extends to subdomains) a rule for the domain, or adds one in
// the closest parent domain's rule, or at the root. Gives back whether the
// document changed.
Result<bool> ensureNVSDomain(xml::Document& doc);

// The effective cleartext setting for a rule that starts at `start`: the
// nearest `cleartextTrafficPermitted` below the root, else the root's
// `base-config`; "true" exactly permits, anything else (or nothing) does not.
bool PermitsCleartext(xml::Node start, xml::Node root);

// Appends <domain-config cleartextTrafficPermitted="true"><domain
// includeSubdomains="true">NVS domain</domain></domain-config> to `element`.
void addNVSDomain(xml::Node element);

}  // namespace mivra::core::android::packer::manifest
