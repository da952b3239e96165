// upload-symbols end to end: the built mivra downloads the real sentry-cli
// 2.31.2 from a local HTTPS file server and runs it against a local stand-in
// Sentry server; and a download interrupted by Ctrl-C.

#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <optional>

#include "support/child_process.hpp"
#include "support/upload_fixture.hpp"

namespace mivra::test {
namespace {

namespace fs = std::filesystem;

class RealSentryCliE2E : public RealSentryCliTest {
 protected:
  RealSentryCliE2E() : RealSentryCliTest(How::kBinary) {}
};

TEST_F(RealSentryCliE2E, FirstRunDownloadsAndUploadsLaterRunsUseTheStoredFile) {
  const RunResult first = Upload(FilesUrl(), sentry_.BaseUrl(), Options());
  ASSERT_EQ(first.status, 0) << first.out << first.err;
  EXPECT_EQ(first.out.rfind(DownloadLine() + PrintedLine(), 0), 0u) << first.out;
  EXPECT_EQ(Sha256FileHex(StoredPath()), Sha256FileHex(RealSentryCliPath()));
  EXPECT_EQ(FileMode(StoredPath()), 0755);
  std::vector<std::string> stored;
  for (const auto& e : fs::directory_iterator(fs::path(StoredPath()).parent_path())) {
    stored.push_back(e.path().filename().string());
  }
  std::sort(stored.begin(), stored.end());
  // No temporary file left; beside the tool, the owner-only note that it was checked.
  const std::string note = "." + std::string(kSentryCliFileName) + ".verified";
  EXPECT_EQ(stored, (std::vector<std::string>{note, kSentryCliFileName}));
  EXPECT_EQ(FileMode(Path("home/.mivra/oss/sentry-cli/2.31.2/" + note)), 0600);
  // The debug file reached the stand-in server through sentry-cli, with the token.
  EXPECT_EQ(sentry_.StoredFile(Sha1Hex(elf_)), elf_);
  bool assembled = false;
  for (const auto& r : sentry_.Requests()) {
    EXPECT_TRUE(r["authorized"].get<bool>()) << r.dump();
    if (r.contains("assemble")) {
      assembled = r["assemble"].contains(Sha1Hex(elf_)) &&
                  r["assemble"][Sha1Hex(elf_)]["name"] == "game app";
    }
  }
  EXPECT_TRUE(assembled);

  const size_t downloads = FileRequests();
  EXPECT_EQ(downloads, 1u);
  const RunResult second = Upload(FilesUrl(), sentry_.BaseUrl(), Options(), "ios");
  ASSERT_EQ(second.status, 0) << second.out << second.err;
  EXPECT_EQ(second.out.rfind(PrintedLine(), 0), 0u) << second.out;
  EXPECT_EQ(second.out.find("download sentry-cli"), std::string::npos);
  EXPECT_EQ(FileRequests(), downloads);

  for (const RunResult* r : {&first, &second}) {
    EXPECT_EQ(r->out.find(kSentryToken), std::string::npos);
    EXPECT_EQ(r->err.find(kSentryToken), std::string::npos);
  }
}

// A server that starts an answer and never finishes it, so a download stays
// in progress until the test interrupts it.
constexpr char kStallingServer[] = R"PY(
import socket, sys, time
s = socket.socket()
s.bind(("127.0.0.1", 0))
s.listen(1)
open(sys.argv[1] + ".tmp", "w").write(str(s.getsockname()[1]))
import os; os.rename(sys.argv[1] + ".tmp", sys.argv[1])
c, _ = s.accept()
c.recv(65536)
c.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: 10000000\r\n\r\n" + b"x" * 70000)
time.sleep(60)
)PY";

// Whether a download into `folder` has written part of its body: into a
// temporary file there, or into an unnamed one (O_TMPFILE on Linux), which is
// seen only among the downloading process's open files.
bool PartlyDownloaded(const fs::path& folder, int pid) {
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(folder, ec)) {
    if (e.file_size(ec) > 0) return true;
  }
  const fs::path fds = "/proc/" + std::to_string(pid) + "/fd";
  for (const auto& fd : fs::directory_iterator(fds, ec)) {
    const std::string target = fs::read_symlink(fd.path(), ec).string();
    if (target.rfind(folder.string() + "/", 0) == 0 && fs::file_size(fd.path(), ec) > 0)
      return true;
  }
  return false;
}

TEST_F(UploadSymbolsTest, InterruptedDownloadLeavesNoPartialFile) {
  ChildOptions server_options;
  server_options.argv = {"python3", "-c", kStallingServer, Path("port")};
  server_options.discard_output = true;
  Child server(server_options);
  ASSERT_TRUE(server.started()) << server.Err();
  ASSERT_TRUE(WaitForFile(Path("port"), "", std::chrono::seconds(10)))
      << "the stalling server did not start";
  const std::string port = ReadFileOrEmpty(Path("port"));

  const char* path_env = std::getenv("PATH");
  ChildOptions options;
  options.argv = {MivraBinary(),  "android",    "upload-symbols", "--project", "p",
                  "--auth-token", kSentryToken, "--symbols",      "x"};
  options.env = {{"PATH", std::string(path_env ? path_env : "/usr/bin:/bin")},
                 {"HOME", Path("home")},
                 {"MIVRA_TEST_SENTRY_CLI_DOWNLOAD_BASE", "http://127.0.0.1:" + port},
                 {"MIVRA_TEST_SENTRY_SERVER", "https://127.0.0.1:1"}};
  options.clean_env = true;
  options.discard_output = true;
  Child mivra(options);
  ASSERT_TRUE(mivra.started()) << mivra.Err();
  // Wait until part of the body has been written to the temporary file.
  const fs::path folder = fs::path(StoredPath()).parent_path();
  const bool partial =
      WaitUntil([&] { return PartlyDownloaded(folder, mivra.pid()); }, std::chrono::seconds(20));
  mivra.Signal(SIGINT);
  const std::optional<int> status = mivra.Wait();
  server.Signal(SIGTERM);

  ASSERT_TRUE(partial) << "the download never started";
  EXPECT_EQ(status, 128 + SIGINT);
  EXPECT_TRUE(fs::is_empty(folder));
}

}  // namespace
}  // namespace mivra::test
