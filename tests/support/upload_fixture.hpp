#pragma once
// The fixture of the upload-symbols tests: a home folder for sentry-cli's
// storage, a file server for the download (in this process, or the local
// HTTPS test service for the built binary), and mivra run either way with
// none of the machine's SENTRY_* or proxy settings.

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "support/fake_web.hpp"
#include "support/sentry_support.hpp"
#include "support/test_support.hpp"

namespace mivra::test {

inline constexpr char kSentryToken[] =
    "5e27a9c0d1b34f6e8a7c2d9b0e4f1a3c6d8b2e0f4a6c8e1d3b5f7a9c0e2d4f68";
inline constexpr char kSentryCliFileName[] = "sentry-cli-Linux-x86_64";
inline constexpr char kSentryCliRoute[] = "/2.31.2/sentry-cli-Linux-x86_64";

class UploadSymbolsTest : public TempDirTest {
 protected:
  enum class How { kInProcess, kBinary };
  explicit UploadSymbolsTest(How how = How::kInProcess) : how_(how) {}

  // Skips in a build without the MIVRA_TEST_* overrides; makes the home.
  void SetUp() override;

  std::string StoredPath() const;

  // The file server's address, its routes and what it was asked.
  std::string FilesUrl() const;
  void ServeFile(const std::string& path, const TestServer::Route& route);
  size_t FileRequests() const;

  // Runs `mivra <group> upload-symbols <options>` in the test folder, with
  // sentry-cli downloaded from `download_base` and pointed at `sentry_server`.
  RunResult Upload(const std::string& download_base, const std::string& sentry_server,
                   const std::vector<std::string>& options, const std::string& group = "android",
                   const std::optional<std::string>& token_variable = std::nullopt);

  How how_;
  std::optional<FakeWeb> web_;
  std::optional<TestServer> server_;
};

// With the real sentry-cli from the npm test tools, served by the file
// server, a stand-in Sentry server and a small debug file to upload.
class RealSentryCliTest : public UploadSymbolsTest {
 protected:
  using UploadSymbolsTest::UploadSymbolsTest;
  void SetUp() override;

  std::vector<std::string> Options(const std::string& token = kSentryToken) const;
  // The command line mivra prints, and its download line.
  std::string PrintedLine() const;
  std::string DownloadLine() const;

  SentryStandIn sentry_{kSentryToken};
  std::string elf_;
};

}  // namespace mivra::test
