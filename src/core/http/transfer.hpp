#pragma once
// The program's HTTP(S) transport on libcurl. One Session holds one easy
// handle, so the requests of one Session share a kept-alive connection.
// Server certificates are always verified; SSL_CERT_FILE and SSL_CERT_DIR
// name the trusted CAs as they do for openssl and curl; proxies come from the
// usual environment variables; redirects are followed (at most 10).
// Every transfer runs under the time limits of limits.hpp: a connection
// attempt that takes too long, or a transfer that receives nothing for too
// long, ends with an error naming the URL and what timed out. The size limit
// is Transport::Get's; an announced length past it is refused here before
// any byte of the body.

#include <memory>

#include "core/http/transport.hpp"

namespace mivra::core::http {

class Session : public Transport {
 public:
  Session();
  ~Session() override;
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

 protected:
  Result<Response> Send(const Exchange& exchange) override;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace mivra::core::http
