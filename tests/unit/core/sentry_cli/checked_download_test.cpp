/*
 * Checks the download of an executable against an expected SHA-256 digest, and the later check of
 * the stored file. A good body ends up executable with a hidden note beside it, while a body or
 * stored file with another digest is deleted and both digests are reported. Most downloads go
 * through a fake web connector that records the requests, and one uses the real transport against
 * a closed port. Expected digests come from a test helper rather than from the function under
 * test.
 */
#include "core/sentry_cli/checked_download.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>

#include "core/platform/file_identity.hpp"
#include "core/sentry_cli/verified_record.hpp"
#include "support/fake_web.hpp"
#include "support/sentry_support.hpp"
#include "support/test_support.hpp"

namespace mivra::core::sentry_cli {
namespace {

namespace fs = std::filesystem;
using test::TempDirTest;
using Route = test::FakeWeb::Route;

// The names in a folder, sorted.
std::vector<std::string> Entries(const std::string& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

// The body is taken by value and moved into the route, so callers can pass a temporary or keep
// their own copy. Other route fields keep their defaults.
Route Answer(int status, std::string body) {
  Route route;
  route.status = status;
  route.body = std::move(body);
  return route;
}

class CheckedDownloadTest : public TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    body_ = "#!/bin/sh\necho pretend tool\n";
    Write("body", body_);
    // The digest is taken from a file on disk because the helper hashes files; the fixture's copy
    // named body exists for that purpose.
    body_sha256_ = test::Sha256FileHex(Path("body"));
  }
  test::FakeWeb web_;
  std::string body_;
  std::string body_sha256_;
};

TEST_F(CheckedDownloadTest, MatchingBodyBecomesAnExecutableFile) {
  web_.SetRoute("/2.31.2/tool", Answer(200, body_));
  // Neither a nor b exists yet, so the download also has to create the folders above its target.
  const std::string target = Path("a/b/tool");
  const Status st =
      DownloadExecutable(web_.BaseUrl() + "/2.31.2/tool", target, body_sha256_, web_.Connector());
  ASSERT_TRUE(st.ok()) << st.error().Message();
  EXPECT_EQ(Read("a/b/tool"), body_);
  EXPECT_EQ(test::FileMode(target), 0755);
  // No temporary left; the body was checked on its way in, and that is noted.
  EXPECT_EQ(Entries(Path("a/b")), (std::vector<std::string>{".tool.verified", "tool"}));
  // The note is tied to the identity of the finished file, so the identity is read from the target
  // under its final name.
  auto stored = platform::GetFileIdentity(target);
  ASSERT_TRUE(stored.ok());
  EXPECT_TRUE(IsRecordedAsVerified(target, body_sha256_, *stored));
  EXPECT_EQ(test::FileMode(Path("a/b/.tool.verified")), 0600);
  // A plain download: no credentials, no size limit.
  ASSERT_EQ(web_.Requests().size(), 1u);
  EXPECT_FALSE(web_.Requests()[0]["headers"].contains("authorization"));
  EXPECT_EQ(web_.Requests()[0]["max_body_bytes"], 0u);
}

TEST_F(CheckedDownloadTest, MismatchingBodyIsRemovedWhateverTheStatus) {
  struct Case {
    int status;
    std::string suffix;  // what the message says about the answer
  };
  const Case cases[] = {
      {404, " (the server answered 404 Not Found)"},
      {200, ""},
  };
  // Both rounds use the same URL and target, and the route is replaced each time. With 404 the
  // message gains a hint about the status; with 200 the digests alone explain the failure.
  for (const auto& c : cases) {
    const std::string page = "<html><body>" + std::to_string(c.status) + "</body></html>";
    web_.SetRoute("/tool", Answer(c.status, page));
    const std::string url = web_.BaseUrl() + "/tool";
    const Status st = DownloadExecutable(url, Path("d/tool"), body_sha256_, web_.Connector());
    ASSERT_FALSE(st.ok());
    // The comma expression first writes the page to a file and then yields its path, so the digest
    // of what the server sent is worked out within the expected text.
    EXPECT_EQ(st.error().Message(), "the sentry-cli executable downloaded from " + url +
                                        " does not match its expected SHA-256 digest: got " +
                                        test::Sha256FileHex((Write("page", page), Path("page"))) +
                                        ", want " + body_sha256_ + c.suffix +
                                        "; it was removed and not run");
    // Entries throws if the folder is absent, so this also shows that d was made and that neither
    // the target, a temporary nor a note stayed in it.
    EXPECT_TRUE(Entries(Path("d")).empty()) << c.status;
  }
}

TEST_F(CheckedDownloadTest, UnreachableServerCreatesNothing) {
  // Port 1 on the loopback address refuses connections (the real transport).
  const Status st = DownloadExecutable("http://127.0.0.1:1/tool", Path("x/y/tool"), body_sha256_);
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().Message().rfind("Get \"http://127.0.0.1:1/tool\": ", 0), 0u)
      << st.error().Message();
  // The top folder x is absent, so the connection fails before any folder for the target is made.
  EXPECT_FALSE(Exists("x"));
}

TEST_F(CheckedDownloadTest, StoredFileIsCheckedAndRemovedWhenAltered) {
  Write("tool", body_);
  ASSERT_TRUE(VerifyExecutable(Path("tool"), body_sha256_).ok());
  EXPECT_TRUE(Exists("tool"));

  // The successful check above left a note for this path. The 11 added bytes change the size from
  // 28 to 39, so that note no longer fits and the file is hashed again.
  Write("tool", body_ + "# appended\n");
  // The digest has to be taken before the next check, which deletes the file.
  const std::string altered = test::Sha256FileHex(Path("tool"));
  const Status st = VerifyExecutable(Path("tool"), body_sha256_);
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().Message(), "the sentry-cli executable " + Path("tool") +
                                      " does not match its expected SHA-256 digest: got " +
                                      altered + ", want " + body_sha256_ +
                                      "; it was removed and the next run downloads it again");
  EXPECT_FALSE(Exists("tool"));

  // The file has just been removed, so this is the plain missing-file case, reported as not found
  // and not as a digest mismatch.
  const Status missing = VerifyExecutable(Path("tool"), body_sha256_);
  ASSERT_FALSE(missing.ok());
  EXPECT_TRUE(missing.error().IsNotFound()) << missing.error().Message();
}

TEST_F(CheckedDownloadTest, DigestOfAFileLargerThanOneReadBuffer) {
  // The size is 3145733 bytes, five more than 3 MiB, so the last read is a short one for any
  // buffer whose size is a power of two above 4.
  std::string big(3 * 1024 * 1024 + 5, '\0');
  // The values repeat every 251 bytes, starting 0, 131, 11. As 251 is prime, the pattern does not
  // line up with power-of-two buffers, and a block that is skipped or read twice changes the
  // digest.
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 131 % 251);
  Write("big", big);
  auto digest = FileSHA256(Path("big"));
  ASSERT_TRUE(digest.ok()) << digest.error().Message();
  EXPECT_EQ(*digest, test::Sha256FileHex(Path("big")));
  EXPECT_EQ(FileSHA256(Path("empty-missing")).error().IsNotFound(), true);
}

}  // namespace
}  // namespace mivra::core::sentry_cli
