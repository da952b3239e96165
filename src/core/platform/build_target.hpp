#pragma once
// The system and toolchain this program was built for, as fixed when it was
// compiled.

#include <string>
#include <string_view>

namespace mivra::core::platform {

// In lower case: "linux", "darwin", "windows" ("unknown" elsewhere).
std::string_view TargetOS();

// In lower case: "amd64", "arm64", "386", "arm" ("unknown" elsewhere).
std::string_view TargetArch();

// The compiler's name ("gcc", "clang", "msvc") and version (digits and dots).
std::string_view CompilerName();
std::string CompilerVersion();

}  // namespace mivra::core::platform
