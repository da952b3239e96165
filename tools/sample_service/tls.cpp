/*
 * Makes a small certificate authority and a server certificate signed by it, by running openssl,
 * and tells whether an existing set can still be used. The files have fixed names within one
 * folder, so that folder is all the functions need to share. MakeCertificateAuthority changes into
 * the folder and does not create it, so it must exist beforehand.
 */
#include "sample_service/tls.hpp"

#include <filesystem>
#include <stdexcept>

#include "sample_service/process.hpp"

namespace mivra::sample_service {
namespace fs = std::filesystem;

// Builds the paths only; whether the files exist is for CertificateAuthorityUsable to check.
CertificateAuthority CertificateAuthorityIn(const std::string& dir) {
  return {dir + "/ca.pem", dir + "/server.pem", dir + "/server.key"};
}

CertificateAuthority MakeCertificateAuthority(const std::string& dir, int days) {
  const std::string d = std::to_string(days);
  // umask 077: the keys are never readable by others, not even for a moment.
  const std::string script =
      "set -e; umask 077; cd \"$1\";"
      "openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem -days \"$2\" "
      "  -subj '/CN=mivra sample CA' -addext 'basicConstraints=critical,CA:TRUE' "
      "  -addext 'keyUsage=critical,keyCertSign,cRLSign' "
      // The CA can vouch for this machine's own names only: a client told to
      // trust it trusts nothing else it might sign.
      "  -addext 'nameConstraints=critical,permitted;IP:127.0.0.1/255.255.255.255,"
      "permitted;DNS:localhost' 2>/dev/null;"
      "openssl req -newkey rsa:2048 -nodes -keyout server.key -out server.csr "
      "  -subj '/CN=127.0.0.1' 2>/dev/null;"
      "printf 'subjectAltName=IP:127.0.0.1,DNS:localhost\\nbasicConstraints=CA:FALSE\\n"
      "extendedKeyUsage=serverAuth\\n' > ext.cnf;"
      "openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out server.pem "
      "  -days \"$2\" -extfile ext.cnf 2>/dev/null;"
      "rm -f server.csr ext.cnf ca.srl; chmod 0644 ca.pem server.pem";
  // "make-ca" becomes $0, the folder $1 and the days $2. Passed this way, a folder name with
  // spaces or quotes is not parsed as shell code.
  const RunResult r = RunCommand({"bash", "-c", script, "make-ca", dir, d});
  if (r.status != 0) throw std::runtime_error("cannot make the certificate authority: " + r.err);
  return CertificateAuthorityIn(dir);
}

bool CertificateAuthorityUsable(const std::string& dir, long seconds) {
  const CertificateAuthority ca = CertificateAuthorityIn(dir);
  std::error_code ec;
  for (const auto& file : {ca.ca_file, ca.cert_file, ca.key_file}) {
    if (!fs::is_regular_file(file, ec)) return false;
  }
  for (const auto& file : {ca.ca_file, ca.cert_file}) {
    // openssl exits with a non-zero status if the certificate expires within the given seconds:
    // with 86400, one that has 20 hours (72000 seconds) left is refused.
    const RunResult r = RunCommand(
        {"openssl", "x509", "-noout", "-checkend", std::to_string(seconds), "-in", file});
    if (r.status != 0) return false;
  }
  return true;
}

}  // namespace mivra::sample_service
