#pragma once
// How a build-service client is configured: user name, password and endpoint,
// set by option functions applied in order to empty defaults.

#include <functional>
#include <string>

#include "core/base/errors.hpp"

namespace mivra::core::http {

struct HTTPClientOptions {
  std::string Username;  // basic-auth user name: the profile's game id
  std::string Password;  // basic-auth password: the build key; never printed
  std::string Endpoint;  // base address the API paths are appended to
};

// One option; it fails when the value it would set is empty.
using HTTPClientOption = std::function<Status(HTTPClientOptions&)>;

HTTPClientOption WithUsername(std::string username);
HTTPClientOption WithPassword(std::string password);
HTTPClientOption WithEndpoint(std::string endpoint);

}  // namespace mivra::core::http
