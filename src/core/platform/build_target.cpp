// What the compiler knows about its target, in the one place that asks.
#include "core/platform/build_target.hpp"

#include <fmt/format.h>

namespace mivra::core::platform {

// Answers questions about the build through preprocessor branches, so each function compiles to a
// single fixed return and looks nothing up at run time. The first matching test wins: clang also
// defines __GNUC__, so it has to be tested before gcc.
std::string_view CompilerName() {
#if defined(__clang__)
  return "clang";
#elif defined(__GNUC__)
  return "gcc";
#elif defined(_MSC_VER)
  return "msvc";
#else
  return "unknown";
#endif
}

// Must test in the same order as CompilerName, or the version could belong to another compiler
// than the name.
std::string CompilerVersion() {
#if defined(__clang__)
  return fmt::format("{}.{}.{}", __clang_major__, __clang_minor__, __clang_patchlevel__);
#elif defined(__GNUC__)
  return fmt::format("{}.{}.{}", __GNUC__, __GNUC_MINOR__, __GNUC_PATCHLEVEL__);
#elif defined(_MSC_VER)
  return fmt::format("{}", _MSC_VER);
#else
  return "0";
#endif
}

std::string_view TargetOS() {
#if defined(_WIN32)
  return "windows";
#elif defined(__APPLE__)
  return "darwin";
#elif defined(__linux__)
  return "linux";
#elif defined(__FreeBSD__)
  return "freebsd";
#else
  return "unknown";
#endif
}

std::string_view TargetArch() {
#if defined(__x86_64__) || defined(_M_X64)
  return "amd64";
#elif defined(__aarch64__) || defined(_M_ARM64)
  return "arm64";
#elif defined(__i386__) || defined(_M_IX86)
  return "386";
#elif defined(__arm__)
  return "arm";
#else
  return "unknown";
#endif
}

}  // namespace mivra::core::platform
