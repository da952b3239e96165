#pragma once
// The build-service client: every request is an authenticated GET with the
// program's User-Agent; a 200 answer is decoded into a record, any other
// status becomes an error (an ErrorResponse when the body says why).
// One client keeps one connection alive for all of its requests.

#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/base/errors.hpp"
#include "core/base/json_fwd.hpp"
#include "core/base/string_map.hpp"
#include "core/http/options.hpp"
#include "core/http/transport.hpp"
#include "core/model/model.hpp"

namespace mivra::core::model::wire {
struct GetSigningKeyResponse;
}  // namespace mivra::core::model::wire

namespace mivra::core::http {

// A service-side failure. It travels as the detail of an Error whose message
// is Text(): test for it with err.As<ErrorResponse>().
struct ErrorResponse {
  std::string ErrorCode;  // "error" of the body
  std::string Message;    // "message" of the body
  std::string TraceId;    // the x-trace-id header; empty when absent

  // "ErrorCode: <code>, Message: <message>, TraceId: <trace id>", each
  // value cut to a readable length (the fields keep the whole text).
  std::string Text() const;
  Error AsError() const;
};

class HttpClient {
 public:
  // Requests go through `transport` (the libcurl one when null).
  HttpClient(HTTPClientOptions options, std::string user_agent,
             std::unique_ptr<Transport> transport = nullptr);
  HttpClient(HttpClient&&) noexcept;
  HttpClient& operator=(HttpClient&&) noexcept;
  ~HttpClient();

  const HTTPClientOptions& Options() const { return options_; }
  const std::string& UserAgent() const { return user_agent_; }

  // The build API. URLs are the endpoint, "/v1" and the path, with query
  // values percent-encoded (letters, digits and "-._~" stay as they are).
  Result<model::Distros> ListDistros(const model::Platform& platform);
  Result<model::DistroParameters> ListParameters(const std::string& distro);
  // The "theme" map; nullopt when the answer has none.
  Result<std::optional<base::StringMap>> GetDistroTheme(const std::string& distro);
  // All certificates when `bundle_id` is empty.
  Result<model::MsaCerts> GetMSACert(const std::string& bundle_id);
  Result<model::SigningKey> GetSigningKey(const model::Platform& platform);

  // The connection this client's requests go through, for plain downloads
  // (no credentials) that should reuse it.
  Transport& Connection() { return *transport_; }

  // A GET request for `url` with the User-Agent and basic authentication.
  // Fails when the URL holds a space or a control character, or is not https.
  Result<Request> newRequest(const std::string& url) const;
  // Sends a request and decodes a 200 answer with Decode(json, target).
  template <class T>
  Status doRequest(const Request& request, T& target) {
    return doRequestJSON(request, [&](const nlohmann::json& body) { return Decode(body, target); });
  }

 private:
  void setRequestHeaders(Request& request) const;
  // Sends the request; hands the first JSON value of a 200 answer to `decode`.
  Status doRequestJSON(const Request& request,
                       const std::function<Status(const nlohmann::json&)>& decode);
  template <class T>
  Status get(const std::string& url, T& target) {
    TRY_ASSIGN(const Request request, newRequest(url));
    return doRequest(request, target);
  }

  HTTPClientOptions options_;
  std::string user_agent_;
  std::unique_ptr<Transport> transport_;
};

// Starts from empty options, applies `options` in order (the first refusal is
// the error) and computes the User-Agent from the resulting user name. The
// client's connection is opened with `connect`.
Result<HttpClient> NewClient(const std::vector<HTTPClientOption>& options,
                             const Connector& connect = DefaultConnector());

// Converts a signing-key answer into the record of `platform` ("android":
// keystore decoded from base64, key password = password; "ios").
Result<model::SigningKey> ConvertSignKeyResponseToCore(
    const model::wire::GetSigningKeyResponse& response, const model::Platform& platform);

}  // namespace mivra::core::http
