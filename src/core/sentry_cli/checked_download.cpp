#include "core/sentry_cli/checked_download.hpp"

#include <openssl/evp.h>

#include <memory>
#include <optional>

#include "core/base/path_text.hpp"
#include "core/platform/atomic_file.hpp"
#include "core/platform/file_identity.hpp"
#include "core/platform/files.hpp"
#include "core/sentry_cli/verified_record.hpp"

namespace mivra::core::sentry_cli {
namespace {

constexpr platform::FileMode kExecutable = 0755;

// A running SHA-256 computation.
class Digest {
 public:
  Digest() : ctx_(EVP_MD_CTX_new()) { EVP_DigestInit_ex(ctx_.get(), EVP_sha256(), nullptr); }
  void Update(std::string_view data) { EVP_DigestUpdate(ctx_.get(), data.data(), data.size()); }
  std::string HexFinal() {
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_DigestFinal_ex(ctx_.get(), md, &len);
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(len * 2);
    for (unsigned int i = 0; i < len; ++i) {
      out.push_back(kHex[md[i] >> 4]);
      out.push_back(kHex[md[i] & 0x0f]);
    }
    return out;
  }

 private:
  struct Free {
    void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
  };
  std::unique_ptr<EVP_MD_CTX, Free> ctx_;
};

// The file a download streams into: created beside `path` when the answer
// starts, so a request that fails before any answer makes nothing.
class Download {
 public:
  explicit Download(std::string path) : path_(std::move(path)) {}

  Status Append(std::string_view data) {
    if (!file_) TRY(Open());
    return file_->Write(data);
  }

  // Makes the file executable (0755) and moves it to its path.
  Status Commit() {
    if (!file_) TRY(Open());  // an expected empty body; not a real case
    return file_->Commit();
  }

  // Removes what was written.
  void Discard() { file_.reset(); }

 private:
  Status Open() {
    TRY(platform::MakeDirs(base::FolderOf(path_)));
    // A link at the path is replaced, never written through.
    TRY_ASSIGN(platform::AtomicFile file,
               platform::AtomicFile::Create(path_, {kExecutable, platform::ModePolicy::Force,
                                                    platform::LinkPolicy::ReplaceName}));
    file_.emplace(std::move(file));
    return Ok();
  }

  std::string path_;
  std::optional<platform::AtomicFile> file_;
};

}  // namespace

Result<std::string> FileSHA256(const std::string& path) {
  Digest digest;
  TRY(platform::ReadFileChunks(path, [&](std::string_view chunk) -> Status {
    digest.Update(chunk);
    return Ok();
  }));
  return digest.HexFinal();
}

Status DownloadExecutable(const std::string& url, const std::string& path, std::string_view sha256,
                          const http::Connector& connect) {
  Download file(path);
  Digest digest;
  http::Request request;
  request.url = url;
  request.sink = [&](std::string_view chunk) -> Status {
    digest.Update(chunk);
    return file.Append(chunk);
  };
  auto response = connect()->Get(request);
  if (!response) return response.error();

  const std::string got = digest.HexFinal();
  if (got != sha256) {
    file.Discard();
    std::string status;
    if (response->status != 200)
      status = fmt::format(" (the server answered {})", response->status_text);
    return Errorf(
        "the sentry-cli executable downloaded from {} does not match its expected SHA-256 digest: "
        "got {}, want {}{}; it was removed and not run",
        url, got, sha256, status);
  }
  TRY(file.Commit());
  // The body was checked on its way in: the next run need not hash it again.
  if (const auto stored = platform::GetFileIdentity(path))
    (void)RecordVerified(path, sha256, *stored);
  return Ok();
}

Status VerifyExecutable(const std::string& path, std::string_view sha256) {
  const auto before = platform::GetFileIdentity(path);
  if (before && IsRecordedAsVerified(path, sha256, *before)) return Ok();
  TRY_ASSIGN(const std::string got, FileSHA256(path));
  if (got == sha256) {
    // Noted only when nothing changed the file while it was read; a note that
    // cannot be written just means hashing again next time.
    const auto after = platform::GetFileIdentity(path);
    if (before && after && *before == *after) (void)RecordVerified(path, sha256, *after);
    return Ok();
  }
  ForgetVerified(path);
  if (auto removed = platform::RemoveFile(path); !removed) {
    const Error& e = removed.error();
    return Wrapf(e,
                 "the sentry-cli executable {} does not match its expected SHA-256 digest: got {}, "
                 "want {}; removing it failed: {}",
                 path, got, sha256, e);
  }
  return Errorf(
      "the sentry-cli executable {} does not match its expected SHA-256 digest: got {}, want {}; "
      "it was removed and the next run downloads it again",
      path, got, sha256);
}

}  // namespace mivra::core::sentry_cli
