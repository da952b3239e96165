/*
 * Opens a PKCS#12 keystore with OpenSSL and computes the SHA-256 fingerprint of its signing
 * certificate. GetSHA256Fingerprint reads the file, loads the providers and hands the bytes to
 * Decoder, which checks the MAC, unpacks each container and collects keys and certificates in a
 * Store. SigningCertificate then picks the certificate to hash, and the others are merely listed
 * in the report. Providers must be loaded before decoding, because decryption depends on their
 * algorithms. OpenSSL objects that are owned here sit in unique_ptr, so an early error return
 * frees them.
 */
#include "core/android/packer/manifest/keystore_util.hpp"

#include <fmt/format.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pkcs12.h>
#include <openssl/provider.h>
#include <openssl/x509.h>

#include <climits>
#include <memory>
#include <mutex>
#include <vector>

#include "core/base/strings.hpp"
#include "core/platform/files.hpp"

namespace mivra::core::android::packer::manifest {
namespace {

struct FreePKCS12 {
  void operator()(PKCS12* p) const { PKCS12_free(p); }
};
struct FreeAuthSafes {
  // pop_free releases the elements as well as the stack; freeing the stack alone would leak them.
  void operator()(STACK_OF(PKCS7) * s) const { sk_PKCS7_pop_free(s, PKCS7_free); }
};
struct FreeBags {
  void operator()(STACK_OF(PKCS12_SAFEBAG) * s) const {
    sk_PKCS12_SAFEBAG_pop_free(s, PKCS12_SAFEBAG_free);
  }
};
struct FreeP8 {
  void operator()(PKCS8_PRIV_KEY_INFO* p) const { PKCS8_PRIV_KEY_INFO_free(p); }
};
struct FreeKey {
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
struct FreeCert {
  void operator()(X509* p) const { X509_free(p); }
};
struct FreeBio {
  void operator()(BIO* p) const { BIO_free(p); }
};
using KeyPtr = std::unique_ptr<EVP_PKEY, FreeKey>;
using CertPtr = std::unique_ptr<X509, FreeCert>;

// Older keytool and openssl versions encrypt with RC2 or 3DES, which OpenSSL 3
// keeps in its legacy provider. Loading any provider by hand stops the
// default one from loading by itself, so both are loaded, once per process,
// and stay loaded until it ends.
void LoadProviders() {
  static std::once_flag once;
  [[maybe_unused]] static OSSL_PROVIDER* default_provider = nullptr;
  [[maybe_unused]] static OSSL_PROVIDER* legacy_provider = nullptr;
  std::call_once(once, [] {
    default_provider = OSSL_PROVIDER_load(nullptr, "default");
    legacy_provider = OSSL_PROVIDER_load(nullptr, "legacy");  // when missing, AES stores still open
    // A provider that failed to load leaves an entry in the error queue, which OpenSSLReason could
    // later report as the cause of an unrelated failure.
    ERR_clear_error();
  });
}

// The reason of the latest OpenSSL error, with the error queue emptied.
std::string OpenSSLReason() {
  const unsigned long code = ERR_peek_last_error();
  // An error code without a registered text gives null here, which ends up as "unknown error". The
  // text is static, so it outlives the clearing of the queue.
  const char* reason = code != 0 ? ERR_reason_error_string(code) : nullptr;
  ERR_clear_error();
  return reason != nullptr ? reason : "unknown error";
}

// Owns what all containers of one keystore yielded. Decode returns it with exactly one key and at
// least one certificate, and the functions below rely on that when they call front() or fall back
// to index 0.
struct Store {
  std::vector<KeyPtr> keys;
  std::vector<CertPtr> certs;  // in the order of the store
};

// Keeps a pointer into the caller's password, not a copy, so that string must outlive the decoder
// and stay unchanged. Its length must fit an int, which GetSHA256Fingerprint checks first.
class Decoder {
 public:
  explicit Decoder(const std::string& password)
      : pass_(password.c_str()), pass_len_(static_cast<int>(password.size())) {}

  // Adds the contents of the bags to `store` and recurses into nested safe contents. The outermost
  // call has depth 0 and depth 8 is still read; depth 9 fails, which bounds the recursion for a
  // crafted or damaged file. The bags stay owned by the caller.
  Status Walk(const STACK_OF(PKCS12_SAFEBAG) * bags, Store& store, int depth = 0) {
    if (depth > 8) return Error("safe contents nested too deeply");
    for (int i = 0; i < sk_PKCS12_SAFEBAG_num(bags); ++i) {
      const PKCS12_SAFEBAG* bag = sk_PKCS12_SAFEBAG_value(bags, i);
      switch (PKCS12_SAFEBAG_get_nid(bag)) {
        case NID_keyBag: {
          // get0 lends the key info, which still belongs to the bag; only the EVP_PKEY made from
          // it is ours to free.
          KeyPtr key(EVP_PKCS82PKEY(PKCS12_SAFEBAG_get0_p8inf(bag)));
          if (!key) return Errorf("cannot decode the private key: {}", OpenSSLReason());
          store.keys.push_back(std::move(key));
          break;
        }
        case NID_pkcs8ShroudedKeyBag: {
          // Unlike the plain key bag, decryption creates a new key info, so it is owned here and
          // freed once the EVP_PKEY has been built from it.
          std::unique_ptr<PKCS8_PRIV_KEY_INFO, FreeP8> info(
              PKCS12_decrypt_skey(bag, pass_, pass_len_));
          if (!info) return Errorf("cannot decrypt the private key: {}", OpenSSLReason());
          KeyPtr key(EVP_PKCS82PKEY(info.get()));
          if (!key) return Errorf("cannot decode the private key: {}", OpenSSLReason());
          store.keys.push_back(std::move(key));
          break;
        }
        case NID_certBag: {
          if (PKCS12_SAFEBAG_get_bag_nid(bag) != NID_x509Certificate) {
            return Error("unsupported certificate type in a certificate bag");
          }
          // get1 hands over a certificate of our own, which stays valid after the bags are freed.
          CertPtr cert(PKCS12_SAFEBAG_get1_cert(bag));
          if (!cert) return Errorf("cannot decode a certificate: {}", OpenSSLReason());
          store.certs.push_back(std::move(cert));
          break;
        }
        case NID_safeContentsBag:
          TRY(Walk(PKCS12_SAFEBAG_get0_safes(bag), store, depth + 1));
          break;
        default:  // CRLs and secrets play no part here
          break;
      }
    }
    return Ok();
  }

  Result<Store> Decode(std::string_view data) {
    // d2i_PKCS12 takes its length as a long, which is narrower than size_t on some platforms.
    if (data.size() > static_cast<size_t>(LONG_MAX)) return Error("not a PKCS#12 store");
    const auto* p = reinterpret_cast<const unsigned char*>(data.data());
    const auto* end = p + data.size();
    // Parsing moves p past the structure it read, so comparing p with end afterwards shows whether
    // the whole input was used.
    std::unique_ptr<PKCS12, FreePKCS12> p12(
        d2i_PKCS12(nullptr, &p, static_cast<long>(data.size())));
    if (!p12) {
      ERR_clear_error();
      return Error("not a PKCS#12 store");
    }
    if (p != end) return Error("trailing data after the PKCS#12 store");
    if (!PKCS12_mac_present(p12.get())) return Error("the store has no integrity check (MAC)");
    // Checked before anything is unpacked, so a wrong password is reported as such and not as an
    // obscure decryption error further on.
    if (!PKCS12_verify_mac(p12.get(), pass_, pass_len_)) {
      ERR_clear_error();
      return Error("wrong password or corrupted store: integrity check failed");
    }
    std::unique_ptr<STACK_OF(PKCS7), FreeAuthSafes> safes(PKCS12_unpack_authsafes(p12.get()));
    if (!safes) return Errorf("cannot read the store's contents: {}", OpenSSLReason());
    Store store;
    for (int i = 0; i < sk_PKCS7_num(safes.get()); ++i) {
      PKCS7* p7 = sk_PKCS7_value(safes.get(), i);
      std::unique_ptr<STACK_OF(PKCS12_SAFEBAG), FreeBags> bags;
      // A container is either plain or encrypted as a whole. Commonly the certificates sit in an
      // encrypted one and the key in a plain one, where the key bag carries its own encryption.
      if (PKCS7_type_is_data(p7)) {
        bags.reset(PKCS12_unpack_p7data(p7));
      } else if (PKCS7_type_is_encrypted(p7)) {
        bags.reset(PKCS12_unpack_p7encdata(p7, pass_, pass_len_));
      } else {
        return Error("unsupported content type in the store");
      }
      if (!bags) return Errorf("cannot decrypt the store's contents: {}", OpenSSLReason());
      TRY(Walk(bags.get(), store));
    }
    // Counted after all containers, because the key and its certificates may lie in different
    // ones. A keystore with two key aliases gives 2 here and is refused, as nothing tells which
    // one signs.
    if (store.keys.size() != 1) {
      return Errorf("expected exactly one private key, found {}", store.keys.size());
    }
    if (store.certs.empty()) return Error("no certificate in the store");
    return store;
  }

 private:
  const char* pass_;
  int pass_len_;
};

// Our name for the type of a decoded private key.
std::string_view KeyTypeName(const EVP_PKEY* key) {
  switch (EVP_PKEY_get_base_id(key)) {
    case EVP_PKEY_RSA:
    case EVP_PKEY_RSA_PSS:
      return "RSAPrivateKey";
    case EVP_PKEY_EC:
      return "ECPrivateKey";
    default:
      return "PrivateKey";
  }
}

// The subject as an RFC 4514 string: most specific name first, "," between
// names, "+" within a multi-valued name, special characters escaped, UTF-8
// kept as it is.
std::string SubjectString(const X509* cert) {
  std::unique_ptr<BIO, FreeBio> bio(BIO_new(BIO_s_mem()));
  if (!bio) return "";
  // The RFC 2253 set includes escaping of bytes above 127; taking that flag out leaves UTF-8 names
  // readable.
  constexpr unsigned long kFlags = XN_FLAG_RFC2253 & ~ASN1_STRFLGS_ESC_MSB;
  if (X509_NAME_print_ex(bio.get(), X509_get_subject_name(cert), 0, kFlags) < 0) {
    ERR_clear_error();
    return "";
  }
  char* data = nullptr;
  // data points into the BIO's own buffer, so the text is copied before the BIO is freed.
  const long size = BIO_get_mem_data(bio.get(), &data);
  return size > 0 ? std::string(data, static_cast<size_t>(size)) : "";
}

// The signing certificate is the one that belongs to the private key: its
// public key matches. Keytool stores also hold imported certificates (a CA,
// say) that may come first. Without a match, the first certificate.
size_t SigningCertificate(const Store& store) {
  const EVP_PKEY* key = store.keys.front().get();
  for (size_t i = 0; i < store.certs.size(); ++i) {
    const EVP_PKEY* public_key = X509_get0_pubkey(store.certs[i].get());
    // EVP_PKEY_eq gives 1 for equal keys, 0 for different ones and a negative value when the types
    // differ or cannot be compared, so testing for non-zero would accept a mismatch.
    if (public_key != nullptr && EVP_PKEY_eq(public_key, key) == 1) return i;
  }
  // Comparisons and undecodable public keys may have queued errors that are of no interest once
  // the fallback is taken.
  ERR_clear_error();
  return 0;
}

}  // namespace

std::string FormatFingerprint(std::string_view hex) {
  std::vector<std::string> pairs;
  // substr stops at the end of the text, so an odd last character forms a group of its own: "abc"
  // becomes "AB:C". Empty input gives an empty string.
  for (size_t i = 0; i < hex.size(); i += 2) pairs.emplace_back(hex.substr(i, 2));
  return base::ToUpper(base::Join(pairs, ":"));
}

Result<std::string> GetSHA256Fingerprint(const std::string& filepath, const std::string& password,
                                         platform::TextStream* report) {
  if (filepath.empty() || password.empty()) return Error("filepath and password cannot be empty");
  auto data = platform::ReadFile(filepath);
  if (!data) return Wrapf(data.error(), "failed to read PKCS#12 file: {}", data.error());
  if (password.size() > INT_MAX) return Error("failed to parse PKCS#12 file: password too long");

  LoadProviders();
  Decoder decoder(password);
  auto store = decoder.Decode(*data);
  if (!store) return Wrapf(store.error(), "failed to parse PKCS#12 file: {}", store.error());

  const size_t signing = SigningCertificate(*store);
  if (report != nullptr) {
    report->Print("Private Key Type: {}\n", KeyTypeName(store->keys.front().get()));
  }
  if (report != nullptr && store->certs.size() > 1) {
    report->Print("Certificate Chain:\n");
    size_t index = 0;
    for (size_t i = 0; i < store->certs.size(); ++i) {
      // index counts printed lines, not store positions: with three certificates and the signing
      // one at 1, those at 0 and 2 are printed as [0] and [1].
      if (i == signing) continue;
      // Names from the keystore: their UTF-8 text, controls escaped.
      report->Print("- [{}] Subject: {}\n", index++,
                    base::EscapeControl(SubjectString(store->certs[i].get())));
    }
  }

  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  // Hashes the DER encoding of the whole certificate, not just its public key.
  if (!X509_digest(store->certs[signing].get(), EVP_sha256(), digest, &length)) {
    return Errorf("failed to parse PKCS#12 file: cannot hash the certificate: {}", OpenSSLReason());
  }
  std::string hex;
  // Two digits per byte, with a leading zero, keep the pairs aligned: byte 10 is "0a". The 32
  // bytes give 64 digits, or 95 characters with the colons.
  for (unsigned int i = 0; i < length; ++i) hex += fmt::format("{:02x}", digest[i]);
  return FormatFingerprint(hex);
}

}  // namespace mivra::core::android::packer::manifest
