/*
 * Overrides environment variables while an object lives, keeping the earlier values in saved_ and
 * writing them back in the destructor. Overlapping scopes must end in reverse order of creation,
 * as each restores what it found.
 */
#include "support/scoped_env.hpp"

#include <cstdlib>

#include "support/test_support.hpp"

namespace mivra::test {

ScopedEnv::ScopedEnv(const std::map<std::string, std::optional<std::string>>& values) {
  for (const auto& [name, value] : values) {
    const char* old = std::getenv(name.c_str());
    // A variable that was not set is kept as nullopt, so it is unset again later.
    saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
    if (value) {
      setenv(name.c_str(), value->c_str(), 1);
    } else {
      unsetenv(name.c_str());
    }
  }
}

ScopedEnv::~ScopedEnv() {
  for (const auto& [name, value] : saved_) {
    if (value) {
      setenv(name.c_str(), value->c_str(), 1);
    } else {
      unsetenv(name.c_str());
    }
  }
}

std::map<std::string, std::optional<std::string>> TestServerEnv() {
  return {{"SSL_CERT_FILE", GetTestCA().ca_file},
          {"SSL_CERT_DIR", std::nullopt},
          {"https_proxy", std::nullopt},
          {"HTTPS_PROXY", std::nullopt},
          {"all_proxy", std::nullopt},
          {"ALL_PROXY", std::nullopt}};
}

}  // namespace mivra::test
