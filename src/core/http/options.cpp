/*
 * Builds closures that own their value and touch the options only when applied, so an empty value
 * is reported then and not when the option is made.
 */
#include "core/http/options.hpp"

#include <utility>

namespace mivra::core::http {

HTTPClientOption WithUsername(std::string username) {
  return [username = std::move(username)](HTTPClientOptions& options) -> Status {
    // Checked before the assignment, so a refused option leaves the earlier user name in place.
    if (username.empty()) return Error("the username not be empty.");
    options.Username = username;
    return Ok();
  };
}

HTTPClientOption WithPassword(std::string password) {
  return [password = std::move(password)](HTTPClientOptions& options) -> Status {
    if (password.empty()) return Error("the password not be empty.");
    options.Password = password;
    return Ok();
  };
}

HTTPClientOption WithEndpoint(std::string endpoint) {
  return [endpoint = std::move(endpoint)](HTTPClientOptions& options) -> Status {
    if (endpoint.empty()) return Error("the endpoint not be empty.");
    options.Endpoint = endpoint;
    return Ok();
  };
}

}  // namespace mivra::core::http
