/*
 * Checks the certificate fingerprint taken from a PKCS#12 store: its text form, which certificate
 * is picked, what is reported on the way and which stores are refused. The stores come from
 * keytool and openssl, and the expected fingerprint is asked of the openssl command, so a mistake
 * in the tested code cannot repeat itself in the expectation. A successful read reports the type
 * of the private key and then the subjects of the certificates other than the signing one. The
 * refused stores must leave the report empty.
 */
#include "core/android/packer/manifest/keystore_util.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "core/base/strings.hpp"
#include "core/platform/process.hpp"
#include "support/in_process.hpp"
#include "support/test_support.hpp"

namespace mivra::core::android::packer::manifest {
namespace {

// Pairs are cut from the left, so an odd digit stays alone at the end: abc gives AB:C. The 64 hex
// digits of a SHA-256 hash make 32 pairs and 31 colons, 95 characters in all.
TEST(FormatFingerprint, PairsUpperCaseHexWithColons) {
  EXPECT_EQ(FormatFingerprint("ab01cd"), "AB:01:CD");
  EXPECT_EQ(FormatFingerprint(""), "");
  EXPECT_EQ(FormatFingerprint("abc"), "AB:C");
  const std::string hex(64, 'f');
  const std::string formatted = FormatFingerprint(hex);
  EXPECT_EQ(formatted.size(), 95u);
  EXPECT_EQ(formatted.substr(0, 6), "FF:FF:");
}

// The arguments are judged before the store is looked at, so the answer is this message and not a
// file error.
TEST(GetSHA256Fingerprint, RefusesEmptyArguments) {
  for (const auto& [path, password] : std::vector<std::pair<std::string, std::string>>{
           {"", "secret"}, {"store.p12", ""}, {"", ""}}) {
    auto fingerprint = GetSHA256Fingerprint(path, password, /*report=*/nullptr);
    ASSERT_FALSE(fingerprint.ok());
    EXPECT_EQ(fingerprint.error().Message(), "filepath and password cannot be empty");
  }
}

// Keystores are made at test time by keytool and by the openssl command.
class KeystoreTest : public test::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    // A fatal failure during set-up keeps the test body from running, so the tests need not check
    // for openssl themselves.
    if (!test::OnPath("openssl"))
      GTEST_FAIL() << "the openssl command is not installed (scripts/install-deps installs it)";
  }

  void RequireKeytool() {
    if (!test::OnPath("keytool"))
      GTEST_FAIL() << "keytool (a JDK) is not installed (scripts/install-deps installs it)";
  }

  // Runs a bash script in the test folder; fails the test when it fails.
  void Sh(const std::string& script) {
    // With these bash options the first failing step ends the script. Otherwise only the status of
    // the last command would count and a test could go on with half-made files.
    const auto r =
        test::RunCommand({"bash", "-c", "set -euo pipefail; cd '" + dir_ + "'; " + script});
    ASSERT_EQ(r.status, 0) << script << "\n" << r.err;
  }

  // The SHA-256 fingerprint of a PEM certificate, as the openssl command gives it.
  std::string OpenSSLFingerprint(const std::string& pem) {
    const auto r = test::RunCommand(
        {"openssl", "x509", "-in", Path(pem), "-noout", "-fingerprint", "-sha256"});
    EXPECT_EQ(r.status, 0) << r.err;
    // openssl prints a label, an equals sign and then the fingerprint. Without the sign the helper
    // returns an empty string, which no real fingerprint equals.
    const size_t eq = r.out.find('=');
    return eq == std::string::npos ? "" : std::string(base::TrimSpace(r.out.substr(eq + 1)));
  }

  // Runs GetSHA256Fingerprint and collects what it printed.
  Result<std::string> Fingerprint(const std::string& store, const std::string& password,
                                  std::string& printed) {
    // The report is new for each call and `printed` is overwritten even on failure, so it never
    // holds text from an earlier run.
    test::StringStream report;
    auto result = GetSHA256Fingerprint(Path(store), password, &report);
    printed = report.Text();
    return result;
  }

  // Each command ends with a semicolon so that several can be joined into one script. Two calls
  // with the same store and different aliases put two keys into it. The password has a blank in it
  // and must stay quoted.
  static std::string KeytoolKeyPair(const std::string& store, const std::string& alias,
                                    const std::string& args) {
    return "keytool -genkeypair -noprompt -storetype PKCS12 -keystore " + store +
           " -storepass 'pass word1' -alias " + alias +
           " -dname 'CN=Game, OU=Dev, O=Mivra, C=US' -validity 30 " + args + " >/dev/null 2>&1;";
  }

  // keytool starts a JVM for every call: its stores are made once for all
  // test processes and copied into the test folder.
  void Keytool(const std::string& script) {
    RequireKeytool();
    if (IsSkipped()) return;
    const std::string made = test::CachedScriptFolder(script);
    // The copy gives the test files of its own to work on. overwrite_existing keeps the copy from
    // throwing when a file of the same name is already there.
    std::filesystem::copy(made, dir_,
                          std::filesystem::copy_options::recursive |
                              std::filesystem::copy_options::overwrite_existing);
  }
};

TEST_F(KeystoreTest, KeytoolRSAStoreWithAChainOfTwoCertificates) {
  // A CA made with openssl signs the keytool key; the reply carries the chain.
  Keytool(
      "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout ca.key -out "
      "ca.pem "
      "-days 30 -subj '/C=US/O=Mivra Test/CN=Mivra Test CA' 2>/dev/null;" +
      KeytoolKeyPair("game.p12", "game", "-keyalg RSA -keysize 2048") +
      "keytool -certreq -keystore game.p12 -storepass 'pass word1' -alias game -file game.csr;"
      "openssl x509 -req -in game.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 30 -out "
      "game.pem 2>/dev/null;"
      "cat game.pem ca.pem > reply.pem;"
      "keytool -importcert -noprompt -keystore game.p12 -storepass 'pass word1' -alias game -file "
      "reply.pem "
      ">/dev/null 2>&1");
  if (IsSkipped()) return;

  std::string printed;
  auto fingerprint = Fingerprint("game.p12", "pass word1", printed);
  ASSERT_TRUE(fingerprint.ok()) << fingerprint.error().Message();
  // The store holds two certificates, and the fingerprint must be that of game.pem, not of the CA
  // that signed it.
  EXPECT_EQ(*fingerprint, OpenSSLFingerprint("game.pem"));
  EXPECT_EQ(fingerprint->size(), 95u);
  // The signing certificate is left out of the list, so the CA has index 0. Its subject reads
  // backwards from the -subj argument: C, O, CN is reported as CN, O, C.
  EXPECT_EQ(printed,
            "Private Key Type: RSAPrivateKey\n"
            "Certificate Chain:\n"
            "- [0] Subject: CN=Mivra Test CA,O=Mivra Test,C=US\n");
}

TEST_F(KeystoreTest, KeytoolStoreWithACAImportedBeforeTheKey) {
  // A trusted CA certificate imported first lies before the key's own
  // certificate in the store; the key's certificate is still the signing one.
  Keytool(
      "openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem -days 30 "
      "-subj '/O=Mivra Test/CN=Imported CA' 2>/dev/null;"
      "keytool -importcert -noprompt -storetype PKCS12 -keystore game.p12 -storepass 'pass word1' "
      "-alias ca -file ca.pem >/dev/null 2>&1;" +
      KeytoolKeyPair("game.p12", "game", "-keyalg EC -groupname secp256r1"));
  if (IsSkipped()) return;
  // -clcerts gives only the certificate that belongs to the key, which serves as the reference;
  // all.pem keeps every certificate in store order for the check that follows.
  Sh("openssl pkcs12 -in game.p12 -passin 'pass:pass word1' -nokeys -clcerts -out game.pem;"
     "openssl pkcs12 -in game.p12 -passin 'pass:pass word1' -nokeys -out all.pem");
  const std::string all = Read("all.pem");
  const size_t first_subject = all.find("subject=");
  // If keytool listed the key's certificate first, even code that simply took the first
  // certificate would pass, so the test insists on the order it depends on.
  ASSERT_NE(first_subject, std::string::npos) << all;
  const std::string first_line =
      all.substr(first_subject, all.find('\n', first_subject) - first_subject);
  ASSERT_NE(first_line.find("Imported CA"), std::string::npos)
      << "the fixture must list the CA first:\n"
      << all;

  std::string printed;
  auto fingerprint = Fingerprint("game.p12", "pass word1", printed);
  ASSERT_TRUE(fingerprint.ok()) << fingerprint.error().Message();
  EXPECT_EQ(*fingerprint, OpenSSLFingerprint("game.pem"));
  // This is the value that taking the first certificate of the store would give.
  EXPECT_NE(*fingerprint, OpenSSLFingerprint("ca.pem"));
  // The imported CA did not sign the key's certificate, yet it is listed under the chain heading.
  EXPECT_EQ(printed,
            "Private Key Type: ECPrivateKey\n"
            "Certificate Chain:\n"
            "- [0] Subject: CN=Imported CA,O=Mivra Test\n");
}

TEST_F(KeystoreTest, KeytoolECStoreAndWrongPassword) {
  Keytool(KeytoolKeyPair("game.p12", "game", "-keyalg EC -groupname secp256r1"));
  if (IsSkipped()) return;
  Sh("openssl pkcs12 -in game.p12 -passin 'pass:pass word1' -nokeys -clcerts -out game.pem");

  std::string printed;
  auto fingerprint = Fingerprint("game.p12", "pass word1", printed);
  ASSERT_TRUE(fingerprint.ok()) << fingerprint.error().Message();
  EXPECT_EQ(*fingerprint, OpenSSLFingerprint("game.pem"));
  // With no certificate besides the signing one, the chain heading is left out too.
  EXPECT_EQ(printed, "Private Key Type: ECPrivateKey\n");

  auto wrong = Fingerprint("game.p12", "pass word2", printed);
  ASSERT_FALSE(wrong.ok());
  EXPECT_EQ(
      wrong.error().Message(),
      "failed to parse PKCS#12 file: wrong password or corrupted store: integrity check failed");
  // `printed` held the key type from the successful read above; now it must be empty, so nothing
  // is reported before the password has proved right.
  EXPECT_EQ(printed, "");
}

// GetSHA256Fingerprint takes no alias and so cannot be told which key is meant; a store with two
// keys is refused instead of picking one.
TEST_F(KeystoreTest, KeytoolStoreWithTwoKeysIsRefused) {
  Keytool(KeytoolKeyPair("game.p12", "one", "-keyalg EC -groupname secp256r1") +
          KeytoolKeyPair("game.p12", "two", "-keyalg EC -groupname secp256r1"));
  if (IsSkipped()) return;
  std::string printed;
  auto fingerprint = Fingerprint("game.p12", "pass word1", printed);
  ASSERT_FALSE(fingerprint.ok());
  EXPECT_EQ(fingerprint.error().Message(),
            "failed to parse PKCS#12 file: expected exactly one private key, found 2");
  EXPECT_EQ(printed, "");
}

TEST_F(KeystoreTest, LegacyRC2And3DESStoreOpens) {
  // With -legacy, openssl encrypts the certificate with RC2, which OpenSSL 3 keeps out of its
  // default provider, and the key with triple DES.
  Sh("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout key.pem -out "
     "cert.pem "
     "-days 30 -subj '/CN=Old Game' 2>/dev/null;"
     "openssl pkcs12 -export -legacy -inkey key.pem -in cert.pem -out old.p12 -passout "
     "pass:secret");
  // Make sure the fixture really uses the old ciphers.
  const auto info = test::RunCommand({"openssl", "pkcs12", "-legacy", "-info", "-noout", "-in",
                                      Path("old.p12"), "-passin", "pass:secret"});
  // openssl writes the -info details to standard error, hence the search in err.
  ASSERT_NE(info.err.find("RC2"), std::string::npos) << info.err;
  ASSERT_NE(info.err.find("TripleDES"), std::string::npos) << info.err;

  std::string printed;
  auto fingerprint = Fingerprint("old.p12", "secret", printed);
  ASSERT_TRUE(fingerprint.ok()) << fingerprint.error().Message();
  EXPECT_EQ(*fingerprint, OpenSSLFingerprint("cert.pem"));
  EXPECT_EQ(printed, "Private Key Type: ECPrivateKey\n");
}

TEST_F(KeystoreTest, ChainSubjectsAreRFC4514) {
  // The subject has a comma, a plus sign, a leading blank and letters outside ASCII. The backslash
  // before the plus is for openssl, which would otherwise read it as joining two name parts. The
  // literal is split before "de" because d and e are hex digits and would be taken into the \xB6
  // escape.
  Sh("openssl req -x509 -newkey ed25519 -nodes -keyout ca.key -out ca.pem -days 30 -utf8 "
     "-subj '/CN=Mivra, Test\\+1/O=\xC3\x9Cnic\xC3\xB6"
     "de/OU= lead' 2>/dev/null;"
     "openssl req -new -newkey ed25519 -nodes -keyout key.pem -out game.csr -subj '/CN=Game' "
     "2>/dev/null;"
     "openssl x509 -req -in game.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 30 -out "
     "cert.pem 2>/dev/null;"
     "openssl pkcs12 -export -inkey key.pem -in cert.pem -certfile ca.pem -out game.p12 -passout "
     "pass:secret");
  std::string printed;
  auto fingerprint = Fingerprint("game.p12", "secret", printed);
  ASSERT_TRUE(fingerprint.ok()) << fingerprint.error().Message();
  EXPECT_EQ(*fingerprint, OpenSSLFingerprint("cert.pem"));
  // An Ed25519 key is reported with the general name PrivateKey. In the subject the comma, the
  // plus and the leading blank get a backslash, the UTF-8 bytes stay as they are, and the parts
  // come in reverse order.
  EXPECT_EQ(printed,
            "Private Key Type: PrivateKey\n"
            "Certificate Chain:\n"
            "- [0] Subject: OU=\\ lead,O=\xC3\x9Cnic\xC3\xB6"
            "de,CN=Mivra\\, Test\\+1\n");
}

TEST_F(KeystoreTest, RefusesStoresThatAreNotOneKeyAndItsCertificates) {
  Sh("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout key.pem -out "
     "cert.pem "
     "-days 30 -subj '/CN=Game' 2>/dev/null;"
     "openssl pkcs12 -export -nokeys -in cert.pem -out nokey.p12 -passout pass:secret;"
     "openssl pkcs12 -export -nocerts -inkey key.pem -out nocert.p12 -passout pass:secret;"
     "cat cert.pem > notastore.p12");
  // One store lacks the key, one lacks the certificate, one is PEM text under a .p12 name, and the
  // last was not created. The message for that one has the full path in it, so it is put together
  // at run time.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"nokey.p12", "failed to parse PKCS#12 file: expected exactly one private key, found 0"},
      {"nocert.p12", "failed to parse PKCS#12 file: no certificate in the store"},
      {"notastore.p12", "failed to parse PKCS#12 file: not a PKCS#12 store"},
      {"missing.p12",
       "failed to read PKCS#12 file: open " + Path("missing.p12") + ": no such file or directory"},
  };
  for (const auto& [store, message] : cases) {
    std::string printed;
    auto fingerprint = Fingerprint(store, "secret", printed);
    ASSERT_FALSE(fingerprint.ok()) << store;
    EXPECT_EQ(fingerprint.error().Message(), message);
    EXPECT_EQ(printed, "") << store;
  }
}

}  // namespace
}  // namespace mivra::core::android::packer::manifest
