/*
 * Prepares what symbol upload tests need: a check of the installed sentry-cli, a compiled debug
 * executable, and a Python server that plays Sentry. The server runs as a child process and shares
 * one temporary folder with the test: it reports its port in a file there, logs requests to
 * another and stores files in a subfolder. The accessors of SentryStandIn read that folder afresh
 * on each call, so they show the state at that moment.
 */
#include "support/sentry_support.hpp"

#include <openssl/evp.h>
#include <signal.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "core/sentry_cli/sentry_cli.hpp"
#include "core/version/version.hpp"
#include "support/child_process.hpp"
#include "support/test_support.hpp"

namespace mivra::test {
namespace fs = std::filesystem;
namespace {

// Writes two lower-case digits for each byte, high half first: 0xaf becomes "af".
std::string Hex(const unsigned char* md, unsigned int len) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned int i = 0; i < len; ++i) {
    out.push_back(kHex[md[i] >> 4]);
    out.push_back(kHex[md[i] & 0x0f]);
  }
  return out;
}

// EVP_Digest reports the digest's real length in len, so one buffer of the largest size serves
// every type: SHA-1 fills 20 bytes and gives 40 digits.
std::string DigestHex(const EVP_MD* type, const std::string& data) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(data.data(), data.size(), md, &len, type, nullptr);
  return Hex(md, len);
}

}  // namespace

std::string Sha1Hex(const std::string& data) { return DigestHex(EVP_sha1(), data); }

std::string Sha256FileHex(const std::string& path) {
  if (!fs::exists(path)) return "";
  return DigestHex(EVP_sha256(), ReadFileOrEmpty(path));
}

std::string RealSentryCliPath() {
  return std::string(MIVRA_SOURCE_DIR) +
         "/.tools/node_modules/@sentry/cli-linux-x64/bin/sentry-cli";
}

// Checks from cheap to costly, and the digest only once the file is known to exist. The first
// reason found is returned.
std::string RealSentryCliSkipReason() {
  if (core::version::OS() != "linux" || core::version::Arch() != "amd64") {
    return "the npm test copy of sentry-cli is the linux/amd64 executable";
  }
  const std::string path = RealSentryCliPath();
  if (!fs::exists(path)) {
    return "sentry-cli from the npm package @sentry/cli-linux-x64@2.31.2 is not installed "
           "(scripts/install-deps installs it into .tools/node_modules)";
  }
  // The comparison is of text, and Sha256FileHex gives lower-case digits, so the expected digest
  // must be lower-case too.
  const std::string want(core::sentry_cli::FindBinary("linux", "amd64")->sha256);
  if (Sha256FileHex(path) != want) return path + " is not sentry-cli 2.31.2 (digest differs)";
  return "";
}

std::string CompileDebugELF(const std::string& output) {
  // Compiled once for all test processes of the build tree, then copied.
  std::string compiled;
  try {
    // The script's text is the cache key, so editing the program or the flags leads to a new build
    // instead of reusing the old one.
    compiled = CachedScriptFolder(
        "printf '%s\\n' '#include <cstdio>' 'static int Twice(int x) { return 2 * x; }' "
        "'int main() { std::printf(\"%d\\n\", Twice(21)); return 0; }' > app.cpp\n"
        "g++ -g -O0 -o app app.cpp");
  } catch (const std::exception& e) {
    return std::string("g++ failed: ") + e.what();
  }
  std::error_code ec;
  fs::copy_file(compiled + "/app", output, fs::copy_options::overwrite_existing, ec);
  return ec ? "cannot copy the compiled program: " + ec.message() : "";
}

SentryStandIn::SentryStandIn(std::string token) {
  // mkdtemp replaces the six X characters in place, which is why the template must be a writable
  // string and is read back afterwards as the folder's name.
  std::string templ = (fs::temp_directory_path() / "mivra-sentry-XXXXXX").string();
  if (mkdtemp(templ.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  dir_ = templ;
  fs::create_directory(dir_ + "/store");
  WriteFileOrDie(dir_ + "/requests.log", "");
  const TestCA& ca = GetTestCA();
  std::vector<std::string> argv{
      "python3",     std::string(MIVRA_TEST_SUPPORT_DIR) + "/sentry_server.py",
      "--token",     token,
      "--store",     dir_ + "/store",
      "--log",       dir_ + "/requests.log",
      "--port-file", dir_ + "/port",
      "--cert",      ca.cert_file,
      "--key",       ca.key_file};
  ChildOptions options;
  options.argv = std::move(argv);
  server_ = std::make_unique<Child>(options);
  if (!server_->started()) throw std::runtime_error("cannot start python3: " + server_->Err());
  // python3 with its TLS set-up can take seconds to listen on a loaded machine.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  // port_ stays 0 until the server has written its port file, so 0 means "not listening yet" here.
  // The file is looked at every 25 ms until the deadline.
  while (port_ == 0 && std::chrono::steady_clock::now() < deadline) {
    const std::string text = ReadFileOrEmpty(dir_ + "/port");
    if (!text.empty()) {
      port_ = std::stoi(text);
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
  }
  if (port_ == 0) throw std::runtime_error("the stand-in Sentry server did not start");
}

SentryStandIn::~SentryStandIn() {
  // The server is stopped and waited for before its folder is removed, so it cannot write into the
  // folder during the removal.
  if (server_) {
    server_->Signal(SIGTERM);
    server_->Wait();
  }
  std::error_code ec;
  fs::remove_all(dir_, ec);
}

std::string SentryStandIn::BaseUrl() const { return "https://127.0.0.1:" + std::to_string(port_); }

std::vector<nlohmann::json> SentryStandIn::Requests() const {
  std::vector<nlohmann::json> out;
  std::istringstream in(ReadFileOrEmpty(dir_ + "/requests.log"));
  std::string line;
  // The log holds one JSON object per line, in the order written. A line that does not parse makes
  // nlohmann::json throw.
  while (std::getline(in, line)) {
    if (!line.empty()) out.push_back(nlohmann::json::parse(line));
  }
  return out;
}

// The store names each file by its checksum, so looking one up is just reading a path.
std::string SentryStandIn::StoredFile(const std::string& sha1) const {
  return ReadFileOrEmpty(dir_ + "/store/" + sha1);
}

}  // namespace mivra::test
