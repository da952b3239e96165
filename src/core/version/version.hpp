#pragma once
// The program version and the values stamped in when it is built.

#include <string>
#include <string_view>

namespace mivra::core::version {

// The one program version: the version command, the User-Agent and the
// "cli_version" of the build data all use it.
inline constexpr std::string_view Version = "0.9.0";

// UTC build time as 2026-03-07T09:05:03Z, and the full source revision.
extern const char* const BuildDate;
extern const char* const GitCommit;

// The toolchain that built the program: its name ("gcc", "clang") and its
// version (digits and dots only).
std::string_view CompilerName();
std::string CompilerVersion();

// Operating system and processor architecture the program was built for, in
// lower case: "linux", "darwin", "windows"; "amd64", "arm64", "386".
std::string_view OS();
std::string_view Arch();

}  // namespace mivra::core::version
