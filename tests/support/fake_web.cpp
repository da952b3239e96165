/*
 * Answers HTTP requests inside the test process from a table of routes, with no sockets. Connector
 * hands out Connection transports that share one State with the FakeWeb, so routes set later apply
 * to connections already made. Send matches the origin, records the request, picks the route,
 * applies the authorization check and then streams the body to the caller's sink. The State mutex
 * covers the lookup and recording but not the delivery of the body, so a slow sink does not hold
 * up other requests.
 */
#include "support/fake_web.hpp"

#include <gtest/gtest.h>

#include <set>

#include "core/base/base64.hpp"
#include "core/base/strings.hpp"
#include "core/base/url.hpp"
#include "sample_service/process.hpp"

namespace mivra::test {

namespace http = core::http;

// Held by shared_ptr from the FakeWeb and from each connector and connection, so it lives as long
// as the last of them.
struct FakeWeb::State {
  mutable std::mutex mutex;
  std::vector<std::string> origins;
  std::map<std::string, Route> routes;
  std::optional<std::pair<std::string, Route>> auth;  // expected header, refusal
  std::vector<nlohmann::json> requests;
  // Source of connection numbers, which start at 1 because 0 means "not open" in a Connection.
  int connections = 0;
};

namespace {

std::string LowerName(const std::string& header_line) {
  const size_t colon = header_line.find(':');
  // Without a colon, find gives npos and the whole line is taken as the name.
  return core::base::ToLower(core::base::TrimSpace(header_line.substr(0, colon)));
}

std::string HeaderValue(const std::string& header_line) {
  const size_t colon = header_line.find(':');
  if (colon == std::string::npos) return "";
  return std::string(core::base::TrimSpace(header_line.substr(colon + 1)));
}

// Hands `body` to the sink in pieces, as a socket would.
Status Deliver(std::string_view body, const http::BodySink& sink) {
  constexpr size_t kPiece = 16 * 1024;
  // A body of 40000 bytes arrives as 16384, 16384 and 7232; an empty body never reaches the sink.
  // An error from the sink ends the delivery.
  for (size_t at = 0; at < body.size(); at += kPiece) TRY(sink(body.substr(at, kPiece)));
  return Ok();
}

Status DeliverGenerated(const sample_service::GeneratedBody& g, uint64_t max_body_bytes,
                        const http::BodySink& sink) {
  TRY(Deliver(g.prefix, sink));
  // A negative count means endless: the loop below then ends only when the sink returns an error,
  // so a request without a size limit is refused up front.
  if (g.count < 0 && max_body_bytes == 0) {
    ADD_FAILURE() << "an endless body without a size limit would never end";
    return Error("fake web: endless body without a limit");
  }
  // Fills go out in blocks of about 64 KiB.
  const size_t per_block = std::max<size_t>(1, (64 * 1024) / std::max<size_t>(1, g.fill.size()));
  std::string block;
  for (size_t i = 0; i < per_block; ++i) block += g.fill;
  long long left = g.count;
  while (g.count < 0 || left > 0) {
    const long long n = g.count < 0 ? static_cast<long long>(per_block)
                                    : std::min<long long>(static_cast<long long>(per_block), left);
    if (n == static_cast<long long>(per_block)) {
      TRY(sink(block));
    } else {
      // The last block is cut to whole fills: with 655 per block and a count of 1000, the second
      // round sends the first 345 fills.
      TRY(sink(std::string_view(block).substr(0, static_cast<size_t>(n) * g.fill.size())));
    }
    left -= n;
  }
  return Deliver(g.suffix, sink);
}

}  // namespace

// One client connection: it takes a number on its first request and keeps it until an answer
// closes it, which lets tests see whether the client reuses connections.
class FakeWeb::Connection : public http::Transport {
 public:
  explicit Connection(std::shared_ptr<State> state) : state_(std::move(state)) {}

 protected:
  Result<http::Response> Send(const Exchange& exchange) override {
    const http::Request& request = exchange.request;
    const std::string& url = request.url;
    std::string origin;
    Route route;
    {
      std::lock_guard<std::mutex> lock(state_->mutex);
      for (const auto& candidate : state_->origins) {
        if (url.rfind(candidate, 0) == 0 &&
            (url.size() == candidate.size() || url[candidate.size()] == '/')) {
          origin = candidate;
        }
      }
    }
    // Returned before anything is recorded, so a request to an unknown origin does not show up in
    // Requests().
    if (origin.empty()) return Errorf("Get {}: Could not resolve host", core::base::Quote(url));
    std::string path = url.substr(origin.size());
    if (path.empty()) path = "/";
    {
      std::lock_guard<std::mutex> lock(state_->mutex);
      if (connection_ == 0) connection_ = ++state_->connections;
      nlohmann::json headers = nlohmann::json::object();
      headers["host"] = origin.substr(origin.find("://") + 3);
      for (const auto& line : request.headers) {
        // When a header name is repeated, the first value is the one recorded.
        if (!headers.contains(LowerName(line))) headers[LowerName(line)] = HeaderValue(line);
      }
      // Basic credentials replace an authorization line among the headers.
      if (!request.basic_user.empty() || !request.basic_password.empty()) {
        headers["authorization"] =
            "Basic " + core::base::EncodeBase64(request.basic_user + ":" + request.basic_password);
      }
      // Recorded before routing and the authorization check, so refused and unrouted requests are
      // listed too.
      state_->requests.push_back({{"method", "GET"},
                                  {"url", url},
                                  {"path", path},
                                  {"request_line", "GET " + path + " HTTP/1.1"},
                                  {"headers", headers},
                                  {"connection", connection_},
                                  {"max_body_bytes", request.max_body_bytes},
                                  {"connect_seconds", exchange.limits.connect_seconds},
                                  {"idle_seconds", exchange.limits.idle_seconds},
                                  {"request_seconds", exchange.limits.request_seconds},
                                  {"deadline", request.deadline}});
      // The path includes the query. The lookup tries it as sent, then decoded, then "*", and
      // falls back to a 404.
      auto it = state_->routes.find(path);
      // Like a real service, percent-encoded query values and path segments
      // are read decoded: a route for "?distro=a b" answers "?distro=a%20b".
      if (const auto decoded = core::base::PercentDecode(path);
          it == state_->routes.end() && decoded) {
        it = state_->routes.find(*decoded);
      }
      if (it == state_->routes.end()) it = state_->routes.find("*");
      if (it != state_->routes.end()) {
        route = it->second;
      } else {
        route.status = 404;
        route.body = R"({"error":"not_found","message":"no route"})";
      }
      // The sent value must equal the expected one exactly, or the refusal replaces the route
      // chosen above.
      if (state_->auth && !route.is_public) {
        const auto sent = headers.find("authorization");
        if (sent == headers.end() || *sent != state_->auth->first) route = state_->auth->second;
      }
    }
    if (route.stall != sample_service::Stall::kNone) {
      // Fails the test as well as the request, so a test that expects some transport error cannot
      // pass on this one by accident.
      ADD_FAILURE() << "a stalling route needs the local test service: " << path;
      return Error("fake web: cannot stall");
    }

    http::Response response;
    response.status = route.status;
    response.status_text = std::to_string(route.status);
    if (!route.reason.empty()) response.status_text += " " + route.reason;
    bool close = false;
    for (const auto& [name, value] : route.headers) {
      const std::string lower = core::base::ToLower(name);
      if (lower == "connection" && core::base::ToLower(value) == "close") close = true;
      response.headers.emplace(lower, value);
    }
    Status delivered = Ok();
    if (route.generated) {
      const auto& g = *route.generated;
      if (g.count >= 0 && g.announce_length) {
        // A prefix of 2 bytes, 3 fills of 4 and a suffix of 1 give 15.
        const uint64_t length = g.prefix.size() + g.count * g.fill.size() + g.suffix.size();
        response.headers.emplace("content-length", std::to_string(length));
      }
      // Without an announced length only the closing of the connection marks the end of the body,
      // so it cannot be reused.
      close = close || g.count < 0 || !g.announce_length;
      delivered = DeliverGenerated(g, request.max_body_bytes, exchange.body);
    } else if (route.status != 204 && route.status != 304) {
      const std::string body =
          route.body_file.empty() ? route.body : sample_service::ReadFileOrEmpty(route.body_file);
      response.headers.emplace("content-length", std::to_string(body.size()));
      delivered = Deliver(body, exchange.body);
    }
    // A closed connection, or a transfer ended half-way, is not reused.
    if (close || !delivered) connection_ = 0;
    if (!delivered) return delivered.error();
    return response;
  }

 private:
  std::shared_ptr<State> state_;
  int connection_ = 0;  // 0: the next request opens a new one
};

FakeWeb::FakeWeb(std::string base_url)
    : base_url_(std::move(base_url)), state_(std::make_shared<State>()) {
  state_->origins.push_back(base_url_);
}

void FakeWeb::AddOrigin(const std::string& base_url) {
  std::lock_guard<std::mutex> lock(state_->mutex);
  state_->origins.push_back(base_url);
}

void FakeWeb::SetRoute(const std::string& path, const Route& route) { SetRoutes({{path, route}}); }

void FakeWeb::SetRoutes(const std::vector<std::pair<std::string, Route>>& routes) {
  std::lock_guard<std::mutex> lock(state_->mutex);
  // The whole batch goes in under one lock, so a request sees all of it or none; a path already
  // present gets the new route.
  for (const auto& [path, route] : routes) state_->routes[path] = route;
}

void FakeWeb::RequireAuthorization(const std::string& authorization, const Route& refusal) {
  std::lock_guard<std::mutex> lock(state_->mutex);
  state_->auth.emplace(authorization, refusal);
}

core::http::Connector FakeWeb::Connector() {
  // Captures the state and not this, so connectors and their connections stay usable after the
  // FakeWeb is gone.
  return [state = state_]() -> std::unique_ptr<http::Transport> {
    return std::make_unique<Connection>(state);
  };
}

std::vector<nlohmann::json> FakeWeb::Requests() const {
  std::lock_guard<std::mutex> lock(state_->mutex);
  return state_->requests;
}

size_t FakeWeb::ConnectionCount() const {
  std::set<int> ids;
  // Requests() takes the mutex itself, and std::mutex is not recursive, so it must not be held
  // here. Requests over connections 1, 1 and 2 count as 2.
  for (const auto& request : Requests()) ids.insert(request.at("connection").get<int>());
  return ids.size();
}

}  // namespace mivra::test
