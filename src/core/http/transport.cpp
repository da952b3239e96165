/*
 * Wraps a transport's Send in the steps common to all requests: read the time limits, count the
 * body as it arrives, complete the status text. Each chunk passes from Send through the counting
 * sink to the caller's sink, or into a string that becomes the response body. The remaining
 * functions supply the libcurl transport, the size error and the reason phrases.
 */
#include "core/http/transport.hpp"

#include "core/base/strings.hpp"
#include "core/http/transfer.hpp"

namespace mivra::core::http {

Result<Response> Transport::Get(const Request& request) {
  TRY_ASSIGN(const TimeLimits limits, TimeLimitsFromEnvironment());
  const uint64_t limit = request.max_body_bytes;
  uint64_t received = 0;
  std::string kept;
  const BodySink body = [&](std::string_view chunk) -> Status {
    // Subtracting from the limit avoids a sum that could wrap round. With limit 10 and 8 bytes
    // received, a chunk of 2 passes, while one of 3 is refused whole, before any of it is counted
    // or forwarded.
    if (limit != 0 && (received > limit || chunk.size() > limit - received)) {
      return AnswerTooLarge(request.url, limit);
    }
    received += chunk.size();
    if (request.sink) return request.sink(chunk);
    kept.append(chunk);
    return Ok();
  };
  // Exchange holds references to the request and to this call's sink, so Send must not keep them
  // after it returns.
  TRY_ASSIGN(Response response, Send(Exchange{request, limits, body}));
  response.body = std::move(kept);
  // An HTTP/2 status line has no reason phrase: use the standard one.
  const std::string code = std::to_string(response.status);
  // A phrase sent by the server is kept. A bare "404" becomes "404 Not Found"; a code without an
  // entry, such as 299, stays "299".
  if (response.status_text.rfind(code, 0) != 0 || response.status_text == code) {
    const std::string_view phrase = ReasonPhrase(response.status);
    response.status_text = phrase.empty() ? code : code + " " + std::string(phrase);
  }
  return response;
}

std::unique_ptr<Transport> NewTransport() { return std::make_unique<Session>(); }

// Hands over the function itself, so each call of the connector makes a separate Session.
Connector DefaultConnector() { return NewTransport; }

Error AnswerTooLarge(const std::string& url, uint64_t limit) {
  return Errorf("Get {}: the answer is larger than {}", base::Quote(url), FormatByteSize(limit));
}

std::string_view ReasonPhrase(long status) {
  switch (status) {
    case 100:
      return "Continue";
    case 200:
      return "OK";
    case 201:
      return "Created";
    case 202:
      return "Accepted";
    case 204:
      return "No Content";
    case 206:
      return "Partial Content";
    case 301:
      return "Moved Permanently";
    case 302:
      return "Found";
    case 303:
      return "See Other";
    case 304:
      return "Not Modified";
    case 307:
      return "Temporary Redirect";
    case 308:
      return "Permanent Redirect";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 408:
      return "Request Timeout";
    case 409:
      return "Conflict";
    case 410:
      return "Gone";
    case 429:
      return "Too Many Requests";
    case 500:
      return "Internal Server Error";
    case 501:
      return "Not Implemented";
    case 502:
      return "Bad Gateway";
    case 503:
      return "Service Unavailable";
    case 504:
      return "Gateway Timeout";
    default:
      return "";
  }
}

}  // namespace mivra::core::http
