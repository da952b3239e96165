/*
 * Checks the file helpers for writing, replacing, copying, temporary folders, JSON loading and
 * fetching over HTTPS. The network tests run a local server whose certificate is accepted only if
 * SSL_CERT_FILE names a bundle that vouches for it, so each of them sets that variable and puts it
 * back afterwards. DownloadFile stores the body whatever the status, whereas FetchContent treats a
 * status other than 200 as an error. The file tests look mostly at modes, since credentials must
 * end up readable by their owner alone.
 */
#include "core/utils/file_util.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "support/test_support.hpp"

namespace mivra::core::utils {
namespace {
namespace fs = std::filesystem;

class FileUtil : public test::TempDirTest {};

// Trusts the test CA for the duration of a test.
class TrustTestCA {
 public:
  TrustTestCA() {
    const char* old = std::getenv("SSL_CERT_FILE");
    // Copied into a string at once, because the pointer from getenv may no longer be valid after
    // the setenv below.
    if (old) old_ = old;
    setenv("SSL_CERT_FILE", test::GetTestCA().ca_file.c_str(), 1);
  }
  ~TrustTestCA() {
    // A variable that was not set before is removed again; setting it to an empty string would be
    // a different state.
    if (old_) setenv("SSL_CERT_FILE", old_->c_str(), 1); else unsetenv("SSL_CERT_FILE");
  }

 private:
  // Without a value if the variable was not set when the object was made.
  std::optional<std::string> old_;
};

TEST_F(FileUtil, WriteFileCreatesFoldersAndReplacesContent) {
  const std::string path = Path("a/b/file.txt");
  ASSERT_TRUE(WriteFile(path, "a longer first content").ok());
  EXPECT_EQ(test::FileMode(Path("a")), 0755);
  EXPECT_EQ(test::FileMode(Path("a/b")), 0755);
  EXPECT_EQ(test::FileMode(path), 0644);
  // The second text is shorter than the first, so leftovers would show if the file were not
  // truncated.
  ASSERT_TRUE(WriteFile(path, "short").ok());
  EXPECT_EQ(Read("a/b/file.txt"), "short");

  // An existing world-readable file written as a credential becomes owner-only.
  ASSERT_TRUE(WriteFile(path, "secret", kOwnerOnly).ok());
  EXPECT_EQ(test::FileMode(path), 0600);
  // The target is the folder made by the first write, so the content has nowhere to go and the
  // system's own error code comes back.
  const auto st = WriteFile(Path("a"), "x");
  ASSERT_FALSE(st.ok());
  EXPECT_TRUE(st.error().Is(std::errc::is_a_directory));
}

TEST_F(FileUtil, ReplaceFileKeepsModeAndFollowsLinks) {
  Write("real.gradle", "old");
  fs::permissions(Path("real.gradle"), fs::perms(0640));
  fs::create_symlink(Path("real.gradle"), Path("link.gradle"));
  // The write goes through the link: the link itself must stay a link, and the file it points to
  // gets the new content but keeps its 0640.
  ASSERT_TRUE(ReplaceFile(Path("link.gradle"), "new").ok());
  EXPECT_TRUE(fs::is_symlink(Path("link.gradle")));
  EXPECT_EQ(Read("real.gradle"), "new");
  EXPECT_EQ(test::FileMode(Path("real.gradle")), 0640);
  // The mode argument takes effect here because the target does not exist yet and has no mode to
  // keep.
  ASSERT_TRUE(ReplaceFile(Path("fresh"), "x", 0600).ok());
  EXPECT_EQ(test::FileMode(Path("fresh")), 0600);
  // No temporary files are left beside the targets.
  size_t count = 0;
  // Each comparison adds 0 or 1, which counts the names that begin with a dot. The test creates no
  // such file itself, so any hit would be a leftover.
  for (const auto& e : fs::directory_iterator(dir_)) count += e.path().filename().string()[0] == '.';
  EXPECT_EQ(count, 0u);
}

TEST_F(FileUtil, CopyFileMessagesAndFolders) {
  Write("src.bin", std::string("\0\x01png", 5));
  ASSERT_TRUE(CopyFile(Path("src.bin"), Path("x/y/dst.bin")).ok());
  EXPECT_EQ(Read("x/y/dst.bin"), std::string("\0\x01png", 5));
  EXPECT_EQ(test::FileMode(Path("x/y/dst.bin")), 0644);
  // The folder x exists from the first copy; only the file is restricted to its owner.
  ASSERT_TRUE(CopyFile(Path("src.bin"), Path("x/key.jks"), kOwnerOnly).ok());
  EXPECT_EQ(test::FileMode(Path("x/key.jks")), 0600);

  Write("keep.txt", "untouched");
  // The source is checked before the destination is opened for writing, which is why keep.txt
  // still has its content afterwards.
  const auto missing = CopyFile(Path("none"), Path("keep.txt"));
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().Message(),
            "error reading source file: open " + Path("none") + ": no such file or directory");
  EXPECT_TRUE(missing.error().IsNotFound());
  EXPECT_EQ(Read("keep.txt"), "untouched");

  Write("file", "");
  const auto bad_dir = CopyFile(Path("src.bin"), Path("file/sub/dst"));
  ASSERT_FALSE(bad_dir.ok());
  EXPECT_EQ(bad_dir.error().Message().rfind("error writing to destination file: ", 0), 0u);
}

TEST_F(FileUtil, LoadJSONErrors) {
  Write("bad.json", "{not json");
  EXPECT_FALSE(LoadJSONValue(Path("bad.json")).ok());
  const auto missing = LoadJSONValue(Path("missing.json"));
  ASSERT_FALSE(missing.ok());
  EXPECT_TRUE(missing.error().IsNotFound());
}

TEST_F(FileUtil, MkdirTempMivraIsPrivateAndTempDirCleansUp) {
  std::string path;
  {
    auto dir = TempDir::Create();
    ASSERT_TRUE(dir.ok());
    path = dir->path();
    EXPECT_EQ(fs::path(path).filename().string().rfind("mivra_", 0), 0u);
    EXPECT_EQ(test::FileMode(path), 0700);
    // The nested folder and file make the temporary folder non-empty, so its removal at the end of
    // the scope has to be recursive.
    ASSERT_TRUE(WriteFile(path + "/android/key.jks", "k", kOwnerOnly).ok());
  }
  EXPECT_FALSE(fs::exists(path));
}

TEST_F(FileUtil, DownloadFileStoresAnyAnswer) {
  TrustTestCA trust;
  test::TestServer server;
  server.SetRoute("/icon.png", {200, "PNGDATA", {}, "", ""});
  server.SetRoute("/missing.png", {404, "<html>not here</html>", {}, "", ""});
  // The Location is relative, so the client has to resolve it against the server's address before
  // it follows the redirect.
  server.SetRoute("/moved", {302, "", {{"Location", "/icon.png"}}, "", ""});

  ASSERT_TRUE(DownloadFile(Path("d/icon.png"), server.BaseUrl() + "/icon.png").ok());
  EXPECT_EQ(Read("d/icon.png"), "PNGDATA");
  // An error page counts as a stored answer: the call succeeds and the file holds the HTML, so
  // callers cannot take success as proof of an image.
  ASSERT_TRUE(DownloadFile(Path("d/err.png"), server.BaseUrl() + "/missing.png").ok());
  EXPECT_EQ(Read("d/err.png"), "<html>not here</html>");
  ASSERT_TRUE(DownloadFile(Path("d/redirected.png"), server.BaseUrl() + "/moved").ok());
  EXPECT_EQ(Read("d/redirected.png"), "PNGDATA");

  // Nothing listens on port 1: the request fails and creates neither file nor folder.
  EXPECT_FALSE(DownloadFile(Path("nope/icon.png"), "https://127.0.0.1:1/icon.png").ok());
  EXPECT_FALSE(Exists("nope"));
}

TEST_F(FileUtil, CertificatesAreAlwaysVerified) {
  test::TestServer server;
  server.SetRoute("/x", {200, "body", {}, "", ""});
  // Saved and restored by hand, as TrustTestCA would install the bundle that makes the certificate
  // acceptable.
  const char* old = std::getenv("SSL_CERT_FILE");
  const std::optional<std::string> saved = old ? std::optional<std::string>(old) : std::nullopt;
  setenv("SSL_CERT_FILE", Path("empty-bundle.pem").c_str(), 1);  // trusts nothing
  // The file is written after the variable is set, which is fine because the bundle is needed only
  // once the request below starts.
  Write("empty-bundle.pem", "");
  const auto r = FetchContent(server.BaseUrl() + "/x");
  // Restored before the first assertion, since a failing ASSERT returns at once and would leave
  // the empty bundle in place for later tests.
  if (saved) setenv("SSL_CERT_FILE", saved->c_str(), 1); else unsetenv("SSL_CERT_FILE");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().Message().rfind("failed to fetch content: ", 0), 0u);
}

TEST_F(FileUtil, FetchContentNeedsStatus200) {
  TrustTestCA trust;
  test::TestServer server;
  server.SetRoute("/ok", {200, "[1]", {}, "", ""});
  // 204 is a success code in HTTP, yet it is refused here, because only 200 counts.
  server.SetRoute("/none", {204, "", {}, "", ""});
  server.SetRoute("/gone", {404, "missing", {}, "", ""});
  // This route supplies its own reason phrase, and the error message below has to carry it.
  server.SetRoute("/teapot", {418, "", {}, "I'm a teapot", ""});
  EXPECT_EQ(*FetchContent(server.BaseUrl() + "/ok"), "[1]");
  EXPECT_EQ(FetchContent(server.BaseUrl() + "/none").error().Message(),
            "unexpected status code: 204 No Content");
  EXPECT_EQ(FetchContent(server.BaseUrl() + "/gone").error().Message(),
            "unexpected status code: 404 Not Found");
  EXPECT_EQ(FetchContent(server.BaseUrl() + "/teapot").error().Message(),
            "unexpected status code: 418 I'm a teapot");
}

}  // namespace
}  // namespace mivra::core::utils
