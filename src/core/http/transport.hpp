#pragma once
// What every HTTP(S) request goes through: a Transport sends GET requests
// over one connection of its own (a kept-alive one for the real transport),
// and a Connector opens new ones. Components that talk to a server take a
// Connector or a Transport, so tests can answer them in-process.
//
// The checks every transport must obey live in Transport::Get, not in the
// transports: the time limits are read (and a nonsense value refused) before
// anything is sent, and the body is counted against the request's size limit
// as it arrives, before it is kept or passed on. A transport only moves bytes:
// it applies the time limits it is given to its sockets and hands the body to
// the sink Get gives it.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/errors.hpp"
#include "core/http/limits.hpp"

namespace mivra::core::http {

struct Response {
  long status = 0;
  std::string status_text;                     // "404 Not Found"
  std::map<std::string, std::string> headers;  // lower-case names, first value
  std::string body;                            // empty when the body went to a sink
};

// Receives the body as it arrives; an error stops the transfer with that error.
using BodySink = std::function<Status(std::string_view chunk)>;

struct Request {
  std::string url;
  std::vector<std::string> headers;  // "Name: value"
  std::string basic_user;            // basic authentication when not empty
  std::string basic_password;
  BodySink sink;  // when set, the body is streamed to it instead of kept
  // The largest body accepted (0: no limit). A larger announced length or
  // more bytes received end the transfer with an error, before the body is
  // kept or passed on beyond the limit.
  uint64_t max_body_bytes = 0;
  // Whether the whole request must be done within TimeLimits::request_seconds
  // (the build service's API); downloads keep only the idle limit.
  bool deadline = false;
};

class Transport {
 public:
  virtual ~Transport() = default;

  // A GET request. Transport failures (no connection, name resolution, TLS,
  // too many redirects, a malformed URL, a time limit) are errors, and so is
  // a body past request.max_body_bytes; any HTTP status is a response.
  Result<Response> Get(const Request& request);

  // One request as a transport sees it.
  struct Exchange {
    const Request& request;
    TimeLimits limits;
    // Takes every body byte, in order; an error it returns must end the
    // transfer and be returned as it is. Request::sink is not for the
    // transport: this sink counts, then keeps or forwards.
    const BodySink& body;
  };

 protected:
  // Sends the request and gives back status, reason line and headers. An
  // announced length past request.max_body_bytes may be refused early with
  // AnswerTooLarge().
  virtual Result<Response> Send(const Exchange& exchange) = 0;
};

// Opens a new connection (a transport of its own).
using Connector = std::function<std::unique_ptr<Transport>()>;

// The libcurl transport (transfer.hpp).
std::unique_ptr<Transport> NewTransport();
Connector DefaultConnector();

// "Get \"<url>\": the answer is larger than <limit>".
Error AnswerTooLarge(const std::string& url, uint64_t limit);

// The standard reason phrase of a status code ("Not Found"), or "".
std::string_view ReasonPhrase(long status);

}  // namespace mivra::core::http
