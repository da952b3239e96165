/*
 * Passes the toolchain and target queries on to the platform layer, and asks the OpenSSL library
 * itself for its version text at run time.
 */
#include "core/version/version.hpp"

#include <openssl/crypto.h>

#include "core/platform/build_target.hpp"

namespace mivra::core::version {

std::string_view CompilerName() { return platform::CompilerName(); }
std::string CompilerVersion() { return platform::CompilerVersion(); }
std::string_view OS() { return platform::TargetOS(); }
std::string_view Arch() { return platform::TargetArch(); }
std::string_view OpenSSLVersion() { return OpenSSL_version(OPENSSL_VERSION); }

}  // namespace mivra::core::version
