#pragma once
// The SHA-256 fingerprint of the signing certificate of a PKCS#12 keystore.

#include <string>
#include <string_view>

#include "core/base/errors.hpp"
#include "core/platform/console.hpp"

namespace mivra::core::android::packer::manifest {

// Opens a PKCS#12 store (RFC 7292) with `password`: it must hold exactly one
// private key and at least one certificate; the certificate whose public key
// matches the private key (else the first) is the signing certificate, the
// others, in store order, its chain. Prints "Private Key Type: <name>"
// and the chain's subjects (RFC 4514) to `report` (nothing when it is
// null), and gives back the signing
// certificate's SHA-256 fingerprint as FormatFingerprint writes it. Stores
// encrypted the old way (RC2, 3DES) open as well as those of today (AES).
// Errors: "filepath and password cannot be empty",
// "failed to read PKCS#12 file: ...", "failed to parse PKCS#12 file: ...".
Result<std::string> GetSHA256Fingerprint(const std::string& filepath, const std::string& password,
                                         platform::TextStream* report);

// "ab01cd..." -> "AB:01:CD:...": pairs of characters joined by ":", upper case.
std::string FormatFingerprint(std::string_view hex);

}  // namespace mivra::core::android::packer::manifest
