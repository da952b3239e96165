#pragma once
// The program version and the values stamped in when it is built.

#include <string>
#include <string_view>

namespace mivra::core::version {

// The one program version: the version command, the User-Agent and the
// "cli_version" of the build data all use it. Stamped in at build time from
// the git tag ("0.9.0", "0.9.0-12-gabc1234", "0.0.0-40-gabc1234-dirty") or the
// VERSION file of a source archive (cmake/build_info.cmake).
extern const std::string_view Version;

// UTC build time as 2026-03-07T09:05:03Z (the commit time in a release
// build), and the full source revision.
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

// The OpenSSL library the program runs with, as it names itself
// ("OpenSSL 3.0.22 27 Jan 2026").
std::string_view OpenSSLVersion();

}  // namespace mivra::core::version
