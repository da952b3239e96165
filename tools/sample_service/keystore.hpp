#pragma once
// Signing keystores made by keytool (PKCS#12, one RSA key whose password is
// the store password), and the SHA-256 fingerprint of their certificate.

#include <string>

namespace mivra::sample_service {

struct Keystore {
  std::string path;
  std::string bytes;
  std::string password;
};

// Whether keytool can be run.
bool HaveKeytool();

// Makes a keystore at `path` with one key under `alias`. The password reaches
// keytool through its environment, never its arguments. Throws on failure.
void MakeKeystoreFile(const std::string& path, const std::string& alias,
                      const std::string& password);

// The keystore kept in `dir` (keystore.p12 and its password, both
// owner-only), made with a random password when the folder does not exist
// yet. It is made in a folder beside `dir` and renamed into place, so
// processes starting side by side all end up with the same keystore.
Keystore LoadOrMakeKeystore(const std::string& dir, const std::string& alias);

// The SHA-256 fingerprint of the keystore's signing certificate, as upper-case
// hexadecimal pairs joined by ":" (the form of Digital Asset Links files).
// Throws when the store cannot be opened with its password.
std::string CertificateFingerprint(const Keystore& keystore);

// A random lower-case hex text of `length` characters.
std::string RandomHex(size_t length);

}  // namespace mivra::sample_service
