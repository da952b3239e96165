#pragma once
// The Gradle settings of one distro's generated scripts; a domain's fragment
// has the same shape. Plain values: whoever builds one owns it.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/base/string_map.hpp"

namespace mivra::core::android::packer {

// The dependency configuration ("api").
using DependencyType = std::string;
// The type of a generated resource value ("string", "bool", ...).
using ResValueType = std::string;

struct GradleDependency {
  std::string Group;     // Maven group id
  std::string Artifact;  // artifact id
  std::string Version;
  bool Force = false;  // force this version
  DependencyType Type;
};

struct GradleResValue {
  ResValueType Type;
  std::string Name;
  std::string Value;
};

struct GradlePackagingOptions {
  std::vector<std::string> Excludes;     // path patterns to exclude
  std::vector<std::string> PickFirsts;   // path patterns of which the first is taken
  std::vector<std::string> DoNotStrips;  // native libraries not to strip
};

struct Gradle {
  int64_t TargetSDKVersion = 0;  // 0: not set
  int64_t MinSDKVersion = 0;     // 0: not set
  std::string ApplicationId;
  // The signing configuration the debug and release build types use; empty
  // leaves the build types alone.
  std::string SigningVersion;
  base::StringMap ManifestPlaceholders;
  // When present the packaging block is written, even with empty lists.
  std::optional<GradlePackagingOptions> PackagingOptions;
  std::vector<GradleResValue> ResValues;
  std::vector<GradleDependency> Dependencies;
  std::vector<std::string> CustomDependencies;  // whole dependency lines
  std::string GradleSyntaxVersion;              // "v6" or "v7"; informational
};

}  // namespace mivra::core::android::packer
