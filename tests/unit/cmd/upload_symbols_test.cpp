// upload-symbols run in-process: the real sentry-cli 2.31.2, downloaded from
// a file server in this process, checked and run against a local stand-in
// Sentry server; and the refusals that come before any download.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>

#include "core/sentry_cli/sentry_cli.hpp"
#include "support/upload_fixture.hpp"

namespace mivra::test {
namespace {

namespace fs = std::filesystem;

// Only the status and the body are set, so every other field of the route keeps the default that
// TestServer::Route gives it.
TestServer::Route Answer(int status, std::string body) {
  TestServer::Route route;
  route.status = status;
  route.body = std::move(body);
  return route;
}

TEST_F(RealSentryCliTest, AlteredStoredFileIsRemovedNotRunAndDownloadedAgain) {
  fs::create_directories(fs::path(StoredPath()).parent_path());
  // The real program with eight bytes appended. Data after the end of an ELF image does not stop
  // it from loading, so a failed start could not reveal the change; comparing digests does.
  WriteFileOrDie(StoredPath(), ReadFileOrEmpty(RealSentryCliPath()) + "tampered");
  // With the execute bits set, the refusal cannot be put down to a file that lacks permission to
  // run.
  fs::permissions(StoredPath(), fs::perms(0755));
  // Hashed before the run, because the run removes the file and its error message quotes this
  // digest.
  const std::string altered = Sha256FileHex(StoredPath());

  const RunResult refused = Upload(FilesUrl(), sentry_.BaseUrl(), Options());
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.out, "");
  EXPECT_EQ(refused.err, "Error: the sentry-cli executable " + StoredPath() +
                             " does not match its expected SHA-256 digest: got " + altered +
                             ", want " + Sha256FileHex(RealSentryCliPath()) +
                             "; it was removed and the next run downloads it again\n");
  EXPECT_FALSE(fs::exists(StoredPath()));
  EXPECT_TRUE(sentry_.Requests().empty());  // nothing ran
  // The refusing run does not fetch a replacement itself. It ends with status 1, and the download
  // happens in the second Upload below.
  EXPECT_EQ(FileRequests(), 0u);

  const RunResult again = Upload(FilesUrl(), sentry_.BaseUrl(), Options());
  ASSERT_EQ(again.status, 0) << again.out << again.err;
  // rfind with position 0 can match only at the start, so this is a "starts with" test. The
  // leading download line shows that the tool was fetched again.
  EXPECT_EQ(again.out.rfind(DownloadLine() + PrintedLine(), 0), 0u) << again.out;
  EXPECT_EQ(sentry_.StoredFile(Sha1Hex(elf_)), elf_);
}

TEST_F(RealSentryCliTest, TokenFromTheEnvironmentWhenTheOptionIsAbsent) {
  // The folder name contains a space, so the path must reach sentry-cli as one argument for the
  // upload to work.
  const std::vector<std::string> without_token = {"--project", "game-android", "--symbols",
                                                  Path("debug symbols")};
  const RunResult r =
      Upload(FilesUrl(), sentry_.BaseUrl(), without_token, "android", std::string(kSentryToken));
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  // The printed command line is the same as with the option, token masked.
  EXPECT_NE(r.out.find(PrintedLine()), std::string::npos) << r.out;
  // Searches for the bare token, so it would also catch a leak outside the printed command line.
  EXPECT_EQ(r.out.find(kSentryToken), std::string::npos);
  EXPECT_EQ(sentry_.StoredFile(Sha1Hex(elf_)), elf_);
  // This loop would pass on an empty list; the stored file checked just before is what shows that
  // sentry-cli reached the server.
  for (const auto& request : sentry_.Requests()) EXPECT_TRUE(request["authorized"].get<bool>());
}

TEST_F(RealSentryCliTest, TheOptionsTokenReachesSentryCliOverAnInheritedVariable) {
  // sentry-cli gets the token in its environment; the one given on mivra's
  // command line replaces a stale one that mivra inherited.
  const std::string stale = std::string(kSentryToken).replace(0, 4, "0000");
  // The stale token has the right length and differs only in its first four characters, which
  // become "0000". If it won over the option, the requests would be marked as not authorized.
  const RunResult r = Upload(FilesUrl(), sentry_.BaseUrl(), Options(), "android", stale);
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.out.rfind(DownloadLine() + PrintedLine(), 0), 0u) << r.out;
  EXPECT_EQ(sentry_.StoredFile(Sha1Hex(elf_)), elf_);
  // Without this check the loop below would pass even if no request had arrived.
  ASSERT_FALSE(sentry_.Requests().empty());
  for (const auto& request : sentry_.Requests()) EXPECT_TRUE(request["authorized"].get<bool>());
}

TEST_F(RealSentryCliTest, FailingUploadEndsWithItsExitStatus) {
  // The stand-in server refuses this token, so sentry-cli fails.
  const std::string other = std::string(kSentryToken).replace(0, 4, "0000");
  const RunResult r = Upload(FilesUrl(), sentry_.BaseUrl(), Options(other));
  EXPECT_EQ(r.status, 1);
  // The tool was downloaded and its command line printed before the failure, so the status comes
  // from the run and not from an earlier refusal.
  EXPECT_EQ(r.out.rfind(DownloadLine() + PrintedLine(), 0), 0u) << r.out;
  // What sentry-cli itself printed went to the process's own streams.
  EXPECT_EQ(r.err, "Error: exit status 1\n");
  // Masking has to hold on the failing path as well, for the refused token and on both streams.
  EXPECT_EQ(r.out.find(other), std::string::npos);
  EXPECT_EQ(r.err.find(other), std::string::npos);
  // A failed upload leaves the stored tool in place, unlike a digest mismatch, which removes it.
  EXPECT_TRUE(fs::exists(StoredPath()));  // the tool itself was fine
}

TEST_F(UploadSymbolsTest, ErrorPageFailsTheDigestCheckAndIsNotKept) {
  const std::string page = "<html><body><h1>404 Not Found</h1></body></html>";
  ServeFile(kSentryCliRoute, Answer(404, page));
  // Sha256FileHex works on a file, so the page is also written to disk to work out the digest that
  // the error message must quote.
  Write("page", page);
  // The Sentry address is one where no server is expected; the run has to end at the digest check,
  // before that address matters.
  const RunResult r = Upload(FilesUrl(), "https://127.0.0.1:1",
                             {"--project", "p", "--auth-token", kSentryToken, "--symbols", "x"});
  const std::string url = FilesUrl() + kSentryCliRoute;
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "download sentry-cli from " + url + "\n");
  // The digest is checked even though the status is 404, and the status is added to the message as
  // a hint to the cause.
  EXPECT_EQ(r.err, "Error: the sentry-cli executable downloaded from " + url +
                       " does not match its expected SHA-256 digest: got " +
                       Sha256FileHex(Path("page")) + ", want " +
                       std::string(core::sentry_cli::FindBinary("linux", "amd64")->sha256) +
                       " (the server answered 404 Not Found); it was removed and not run\n");
  // is_empty throws for a missing path, so this also shows that the folder was created; neither
  // the tool nor a partial download is left in it.
  EXPECT_TRUE(fs::is_empty(fs::path(StoredPath()).parent_path()));
}

TEST_F(UploadSymbolsTest, UnreachableDownloadBaseCreatesNothing) {
  const RunResult r = Upload("http://127.0.0.1:1/oss/sentry-cli", "https://127.0.0.1:1",
                             {"--project", "p", "--auth-token", kSentryToken, "--symbols", "x"});
  const std::string url = std::string("http://127.0.0.1:1/oss/sentry-cli") + kSentryCliRoute;
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "download sentry-cli from " + url + "\n");
  // Only the start is compared, because the reason after the colon depends on how the connection
  // fails.
  EXPECT_EQ(r.err.rfind("Error: Get \"" + url + "\": ", 0), 0u) << r.err;
  // With no response at all, not even the top folder is made, whereas the error page above leaves
  // an empty folder behind.
  EXPECT_FALSE(fs::exists(Path("home/.mivra")));
}

TEST_F(UploadSymbolsTest, EmptyProjectOrTokenStopsBeforeAnyDownload) {
  struct Case {
    std::string project, token, message;
  };
  // The last case has both values empty and expects the project message, which fixes the order of
  // the checks: project first, then token.
  const Case cases[] = {
      {"", kSentryToken, "the project not be empty."},
      {"game", "", "the auth token not be empty."},
      {"", "", "the project not be empty."},
  };
  for (const auto& c : cases) {
    const RunResult r = Upload(FilesUrl(), "https://127.0.0.1:1",
                               {"--project", c.project, "--auth-token", c.token, "--symbols", "x"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "Error: " + c.message + "\n");
  }
  // The counter covers all three runs, so none of them asked for the tool.
  EXPECT_EQ(FileRequests(), 0u);
  EXPECT_FALSE(fs::exists(Path("home/.mivra")));
}

TEST_F(UploadSymbolsTest, NoTokenAnywhereIsTheRequiredFlagError) {
  // An unset variable and one set to the empty string must give the same error: an empty variable
  // counts as no token.
  for (const std::optional<std::string>& variable :
       {std::optional<std::string>(), std::optional<std::string>("")}) {
    const RunResult r = Upload("https://127.0.0.1:1", "https://127.0.0.1:1",
                               {"--project", "p", "--symbols", "x"}, "ios", variable);
    EXPECT_EQ(r.status, 1);
    // Only the start of the error output is compared, so further text may follow this line.
    EXPECT_EQ(r.err.rfind("Error: required flag(s) \"auth-token\" not set\n", 0), 0u) << r.err;
  }
  // An explicitly empty option is the option's value, not a reason to look
  // at the environment.
  const RunResult empty = Upload("https://127.0.0.1:1", "https://127.0.0.1:1",
                                 {"--project", "p", "--auth-token", "", "--symbols", "x"},
                                 "android", std::string(kSentryToken));
  // The variable holds a good token here, so falling back to it would have produced a different
  // error.
  EXPECT_EQ(empty.status, 1);
  EXPECT_EQ(empty.err, "Error: the auth token not be empty.\n");
  EXPECT_FALSE(fs::exists(StoredPath()));
}

}  // namespace
}  // namespace mivra::test
