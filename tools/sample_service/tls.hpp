#pragma once
// A certificate authority and a server certificate for 127.0.0.1 and
// localhost, made with the openssl command, so HTTPS clients can be pointed
// at the CA (SSL_CERT_FILE) and verify the local server as they would a real one.

#include <string>

namespace mivra::sample_service {

struct CertificateAuthority {
  std::string ca_file;    // the CA certificate to trust
  std::string cert_file;  // the server's certificate, signed by the CA
  std::string key_file;   // the server's private key
};

// The files of a CA kept in `dir` (ca.pem, server.pem, server.key).
CertificateAuthority CertificateAuthorityIn(const std::string& dir);

// Makes a new CA and server certificate in the existing folder `dir`, both
// valid for `days` days. Private keys are owner-only. Throws on failure.
CertificateAuthority MakeCertificateAuthority(const std::string& dir, int days);

// Whether the CA in `dir` exists and its server certificate is still valid
// for at least `seconds` seconds.
bool CertificateAuthorityUsable(const std::string& dir, long seconds);

}  // namespace mivra::sample_service
