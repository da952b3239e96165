/*
 * Makes signing keystores with keytool, keeps each in a folder beside its password, and hashes its
 * certificate with OpenSSL. LoadOrMakeKeystore joins the steps: RandomHex and MakeKeystoreFile
 * fill a temporary folder, a rename publishes it, and both files are then read back from the final
 * place. CertificateFingerprint works on the bytes and password already held in memory and uses
 * the path in error messages only. Failures surface as exceptions.
 */
#include "sample_service/keystore.hpp"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pkcs12.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <sys/stat.h>

#include <filesystem>
#include <memory>
#include <stdexcept>

#include "sample_service/process.hpp"

namespace mivra::sample_service {
namespace fs = std::filesystem;

bool HaveKeytool() {
  // PATH is searched once per process, so a keytool installed later goes unnoticed until a
  // restart.
  static const bool have = OnPath("keytool");
  return have;
}

void MakeKeystoreFile(const std::string& path, const std::string& alias,
                      const std::string& password) {
  RunOptions options;
  options.env["MIVRA_SAMPLE_STOREPASS"] = password;
  // With ":env" keytool takes the name of a variable, not the password itself. Store and key share
  // one password because PKCS12_parse below accepts just one.
  const RunResult r = RunCommand({"keytool",        "-genkeypair",
                                  "-keystore",      path,
                                  "-storetype",     "PKCS12",
                                  "-storepass:env", "MIVRA_SAMPLE_STOREPASS",
                                  "-keypass:env",   "MIVRA_SAMPLE_STOREPASS",
                                  "-alias",         alias,
                                  "-keyalg",        "RSA",
                                  "-keysize",       "2048",
                                  "-validity",      "3650",
                                  "-dname",         "CN=mivra sample, O=mivra"},
                                 options);
  if (r.status != 0) throw std::runtime_error("keytool failed: " + r.err + r.out);
}

std::string RandomHex(size_t length) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string random(length, '\0');
  if (RAND_bytes(reinterpret_cast<unsigned char*>(random.data()), static_cast<int>(length)) != 1) {
    throw std::runtime_error("no random bytes");
  }
  std::string out;
  // 256 is a multiple of 16, so the remainder keeps all digits equally likely: byte 0x2f is 47,
  // and 47 % 16 = 15 gives 'f'.
  for (const char c : random) out.push_back(kHex[static_cast<unsigned char>(c) % 16]);
  return out;
}

Keystore LoadOrMakeKeystore(const std::string& dir, const std::string& alias) {
  std::error_code ec;
  // The password file is written last, so its presence marks a finished folder.
  if (!fs::exists(dir + "/password", ec)) {
    const fs::path parent = fs::path(dir).parent_path();
    fs::create_directories(parent, ec);
    // The temporary folder shares the parent of `dir`, because a rename cannot cross file systems.
    const std::string temp =
        MakeTempDir("." + fs::path(dir).filename().string() + "-", parent.string());
    try {
      const std::string password = "ks-" + RandomHex(24);
      MakeKeystoreFile(temp + "/keystore.p12", alias, password);
      chmod((temp + "/keystore.p12").c_str(), 0600);
      WriteFileAtomically(temp + "/password", password, 0600);
    } catch (...) {
      fs::remove_all(temp, ec);
      throw;
    }
    // Renaming onto a folder that has files in it fails, so the loser of a race drops its own copy
    // and reads the winner's below.
    fs::rename(temp, dir, ec);
    if (ec) fs::remove_all(temp, ec);  // another process was first
  }
  Keystore keystore;
  keystore.path = dir + "/keystore.p12";
  keystore.bytes = ReadFileOrEmpty(keystore.path);
  keystore.password = ReadFileOrEmpty(dir + "/password");
  if (keystore.bytes.empty() || keystore.password.empty()) {
    throw std::runtime_error("broken keystore folder " + dir);
  }
  return keystore;
}

std::string CertificateFingerprint(const Keystore& keystore) {
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(
      BIO_new_mem_buf(keystore.bytes.data(), static_cast<int>(keystore.bytes.size())), BIO_free);
  std::unique_ptr<PKCS12, decltype(&PKCS12_free)> p12(
      bio ? d2i_PKCS12_bio(bio.get(), nullptr) : nullptr, PKCS12_free);
  if (!p12) throw std::runtime_error("not a PKCS#12 keystore: " + keystore.path);
  EVP_PKEY* key = nullptr;
  X509* cert = nullptr;
  STACK_OF(X509)* chain = nullptr;
  // The outputs start as null and the free functions accept null, so one clean-up serves every
  // failure. A store may also parse without holding a certificate.
  if (PKCS12_parse(p12.get(), keystore.password.c_str(), &key, &cert, &chain) != 1 || !cert) {
    EVP_PKEY_free(key);
    X509_free(cert);
    sk_X509_pop_free(chain, X509_free);
    throw std::runtime_error("cannot open the keystore " + keystore.path);
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  const int ok = X509_digest(cert, EVP_sha256(), digest, &length);
  EVP_PKEY_free(key);
  X509_free(cert);
  sk_X509_pop_free(chain, X509_free);
  if (ok != 1) throw std::runtime_error("cannot hash the keystore's certificate");
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  // Each byte gives two digits, high half first: 0x3a becomes "3A". The 32 bytes of SHA-256 make
  // 95 characters with the colons.
  for (unsigned int i = 0; i < length; ++i) {
    if (i > 0) out.push_back(':');
    out.push_back(kHex[digest[i] >> 4]);
    out.push_back(kHex[digest[i] & 0xf]);
  }
  return out;
}

}  // namespace mivra::sample_service
