#pragma once
// An in-process stand-in for the HTTPS servers a component talks to: a
// Transport that answers from a route table with the same meaning as the
// local test service's (tools/sample_service/https_server.hpp), so a test
// can move between the two without changing its routes. Nothing goes over a
// socket: time limits and certificates are the real transport's business
// and are tested against the local test service. The size limit is not: it
// is applied above every transport, so it holds here too.
//
//   test::FakeWeb web;
//   web.SetRoute("/v1/build/distros?platform=android", route);
//   auto client = http::NewClient({...WithEndpoint(web.BaseUrl())}, web.Connector());
//   web.Requests();  // what was asked, over which connection

#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "core/http/transport.hpp"
#include "sample_service/https_server.hpp"

namespace mivra::test {

class FakeWeb {
 public:
  using Route = sample_service::Route;

  // Answers URLs below `base_url` (scheme and host, no path); other hosts
  // cannot be reached.
  explicit FakeWeb(std::string base_url = "https://service.test");

  std::string BaseUrl() const { return base_url_; }
  // Answers `base_url` (another name of the same host) from the same routes.
  void AddOrigin(const std::string& base_url);

  // As HttpsServer: a raw path with query, or "*" for every path without a
  // route of its own. Unknown paths get a 404 with a JSON error.
  void SetRoute(const std::string& path, const Route& route);
  void SetRoutes(const std::vector<std::pair<std::string, Route>>& routes);
  void RequireAuthorization(const std::string& authorization, const Route& refusal);

  // Opens a new connection each time it is called.
  core::http::Connector Connector();

  // Requests received so far, as the test service logs them ("method",
  // "path", "headers" with lower-case names, "connection", "request_line"),
  // plus "url" and "max_body_bytes", "connect_seconds", "idle_seconds",
  // "request_seconds" and "deadline" (what the transport was told).
  std::vector<nlohmann::json> Requests() const;
  // Distinct connections those requests came over.
  size_t ConnectionCount() const;

 private:
  struct State;
  class Connection;
  std::string base_url_;
  std::shared_ptr<State> state_;
};

}  // namespace mivra::test
