#pragma once
// Sets environment variables of the test process for one scope and restores
// their previous values afterwards.

#include <map>
#include <optional>
#include <string>

namespace mivra::test {

class ScopedEnv {
 public:
  using Values = std::map<std::string, std::optional<std::string>>;
  // nullopt unsets the variable.
  explicit ScopedEnv(const Values& values);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::map<std::string, std::optional<std::string>> saved_;
};

// The environment for in-process requests to a TestServer: the test CA
// trusted, no proxy.
std::map<std::string, std::optional<std::string>> TestServerEnv();

}  // namespace mivra::test
