/*
 * Turns a URL into a decoded answer or an Error. newRequest refuses a bad URL or User-Agent before
 * anything is sent, then attaches the credentials and the size limit; doRequestJSON sends the
 * request through the transport and sorts the answer by status. NewClient runs the options over
 * one settings object and derives the User-Agent from the result, and both stay with the client
 * for all its requests.
 */
#include "core/http/client.hpp"

#include <fmt/format.h>

#include "core/base/json.hpp"
#include "core/base/strings.hpp"
#include "core/http/limits.hpp"
#include "core/http/user_agent.hpp"
#include "core/model/wire.hpp"

namespace mivra::core::http {
namespace {

// The checks the URL parser of a request makes before anything is sent: no
// control character and no space (a raw one would break the request line),
// and only https, so the build key never travels in the clear.
Status CheckRequestURL(const std::string& url) {
  for (const char c : url) {
    // Plain char may be signed: without the cast a UTF-8 byte such as 0xC3 could turn negative and
    // count as a control character.
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7f) {
      return Errorf("parse {}: the URL contains a control character", base::Quote(url));
    }
    if (byte == ' ') return Errorf("parse {}: invalid character \" \" in URL", base::Quote(url));
  }
  const size_t sep = url.find("://");
  const std::string scheme = sep == std::string::npos ? "" : base::ToLower(url.substr(0, sep));
  if (scheme == "http") {
    return Errorf("Get {}: refusing to send credentials over plain http; use an https endpoint",
                  base::Quote(url));
  }
  if (scheme != "https") {
    return Errorf("Get {}: unsupported protocol scheme {}", base::Quote(url), base::Quote(scheme));
  }
  return Ok();
}

}  // namespace

std::string ErrorResponse::Text() const {
  // The service's own texts can be of any length: the line shows the start,
  // its control characters escaped.
  const auto shown = [](const std::string& text) {
    // Cutting comes before escaping, so the cut cannot split an escape sequence.
    return base::EscapeControl(CutForDisplay(text));
  };
  return fmt::format("ErrorCode: {}, Message: {}, TraceId: {}", shown(ErrorCode), shown(Message),
                     shown(TraceId));
}

Error ErrorResponse::AsError() const { return Error::WithDetail(Text(), *this); }

HttpClient::HttpClient(HTTPClientOptions options, std::string user_agent,
                       std::unique_ptr<Transport> transport)
    : options_(std::move(options)),
      user_agent_(std::move(user_agent)),
      transport_(transport ? std::move(transport) : NewTransport()) {}
// Moving leaves the source with a null transport_, so it must not send or call Connection() until
// it is assigned again.
HttpClient::HttpClient(HttpClient&&) noexcept = default;
HttpClient& HttpClient::operator=(HttpClient&&) noexcept = default;
HttpClient::~HttpClient() = default;

Result<HttpClient> NewClient(const std::vector<HTTPClientOption>& options,
                             const Connector& connect) {
  HTTPClientOptions applied;
  for (const auto& option : options) TRY(option(applied));
  // Computed after the last option, which may still change Username, and before `applied` is moved
  // away.
  std::string agent = UserAgent(applied.Username);
  return HttpClient(std::move(applied), std::move(agent), connect());
}

void HttpClient::setRequestHeaders(Request& request) const {
  request.headers.push_back("User-Agent: " + user_agent_);
}

Result<Request> HttpClient::newRequest(const std::string& url) const {
  TRY(CheckRequestURL(url));
  // A line break in the game id would end the header early and start another.
  for (const char c : user_agent_) {
    const auto byte = static_cast<unsigned char>(c);
    // A tab is the one control character let through.
    if ((byte < 0x20 && c != '\t') || byte == 0x7f) {
      return Error("net/http: invalid header field value for \"User-Agent\"");
    }
  }
  Request request;
  request.url = url;
  setRequestHeaders(request);
  request.basic_user = options_.Username;
  request.basic_password = options_.Password;
  request.max_body_bytes = kMaxAnswerBytes;
  request.deadline = true;
  return request;
}

Status HttpClient::doRequestJSON(const Request& request,
                                 const std::function<Status(const nlohmann::json&)>& decode) {
  TRY_ASSIGN(const Response response, transport_->Get(request));
  // Only 200 counts as success; a 201 or 204 takes the error path below.
  if (response.status == 200) {
    TRY_ASSIGN(const nlohmann::json body, base::ParseFirstJSONValue(response.body));
    return decode(body);
  }

  model::wire::ErrorResponse body;
  // The lambda catches both parse and decode failures in one Status, so TRY_ASSIGN leaves the
  // lambda, not the method, and the error can still gain the URL and status code.
  Status decoded = [&]() -> Status {
    TRY_ASSIGN(const nlohmann::json json, base::ParseFirstJSONValue(response.body));
    return Decode(json, body);
  }();
  if (!decoded) {
    return Wrapf(decoded.error(),
                 "failed to parse ErrorResponse, url = {}, status_code = {}, cause = {}",
                 request.url, response.status,
                 base::EscapeControl(CutForDisplay(decoded.error().Message())));
  }
  ErrorResponse failure{body.Error, body.Message, ""};
  // The trace id comes from the headers, not the body, so a body that failed to decode is reported
  // without it.
  if (const auto it = response.headers.find("x-trace-id"); it != response.headers.end()) {
    failure.TraceId = it->second;
  }
  return failure.AsError();
}

}  // namespace mivra::core::http
