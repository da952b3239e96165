#pragma once
// Test helpers for upload-symbols: the real sentry-cli 2.31.2 from the npm
// test tools, a stand-in Sentry server (sentry_server.py) and a small real
// debug file.

#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace mivra::test {

class Child;

// The Linux x86-64 sentry-cli 2.31.2 that scripts/install-deps installs from
// npm into .tools/node_modules.
std::string RealSentryCliPath();

// Why the real sentry-cli cannot be used here ("" when it can): not a
// linux/amd64 build, the npm package is not installed, or its digest is not
// the expected one.
std::string RealSentryCliSkipReason();

// Compiles a small C++ program with debug information (g++ -g) into
// `output`; gives back "" or the compiler's complaint.
std::string CompileDebugELF(const std::string& output);

// The stand-in Sentry server over HTTPS with the test CA. It accepts only
// "Authorization: Bearer <token>" and keeps every assembled file.
class SentryStandIn {
 public:
  explicit SentryStandIn(std::string token);
  ~SentryStandIn();
  SentryStandIn(const SentryStandIn&) = delete;
  SentryStandIn& operator=(const SentryStandIn&) = delete;

  std::string BaseUrl() const;  // https://127.0.0.1:PORT
  // Requests so far: method, path, authorized, status, and for assemble
  // requests the parsed body under "assemble".
  std::vector<nlohmann::json> Requests() const;
  // Content of the file assembled under a SHA-1 checksum ("" when none).
  std::string StoredFile(const std::string& sha1) const;

 private:
  std::string dir_;
  std::unique_ptr<Child> server_;
  int port_ = 0;
};

// The SHA-1 of a byte string in lower-case hex (the checksums sentry-cli sends).
std::string Sha1Hex(const std::string& data);
// The SHA-256 of a file in lower-case hex ("" when unreadable).
std::string Sha256FileHex(const std::string& path);

}  // namespace mivra::test
