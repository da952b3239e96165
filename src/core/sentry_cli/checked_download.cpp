#include "core/sentry_cli/checked_download.hpp"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <optional>
#include <vector>

#include "core/http/transfer.hpp"
#include "core/platform/file_identity.hpp"
#include "core/sentry_cli/verified_record.hpp"
#include "core/utils/fd.hpp"
#include "core/utils/file_util.hpp"
#include "core/utils/interrupt.hpp"

namespace mivra::core::sentry_cli {
namespace {

constexpr mode_t kExecutable = 0755;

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

// The temporary file a download streams into. Removed on destruction unless
// it was moved into place, and on Ctrl-C while the download runs.
class PartialFile {
 public:
  explicit PartialFile(std::string final_path) : final_path_(std::move(final_path)) {}
  ~PartialFile() { Discard(); }
  PartialFile(const PartialFile&) = delete;
  PartialFile& operator=(const PartialFile&) = delete;

  bool opened() const { return fd_ >= 0; }

  Status Open() {
    const std::string dir = utils::DirName(final_path_);
    TRY(utils::MakeDirs(dir));
    std::string name = final_path_.substr(dir.empty() ? 0 : dir.size() + 1);
    temp_path_ = utils::JoinPath(dir, "." + name + ".download-XXXXXX");
    fd_ = mkostemp(temp_path_.data(), O_CLOEXEC);
    if (fd_ < 0) {
      Error e = LastSystemError("open", temp_path_);
      temp_path_.clear();
      return e;
    }
    registration_.emplace(temp_path_);
    return Ok();
  }

  Status Append(std::string_view data) { return utils::WriteAll(fd_, data, temp_path_); }

  // Makes the file executable and moves it to its final path. Gives back the
  // identity of the file now at that path when it is the one written here.
  Result<std::optional<platform::FileIdentity>> Commit() {
    if (fchmod(fd_, kExecutable) != 0) return LastSystemError("chmod", temp_path_);
    const int rc = close(fd_);
    fd_ = -1;
    if (rc != 0) return LastSystemError("close", temp_path_);
    const auto written = platform::GetFileIdentity(temp_path_);
    if (rename(temp_path_.c_str(), final_path_.c_str()) != 0) {
      return LastSystemError("rename", final_path_);
    }
    temp_path_.clear();
    registration_.reset();
    std::optional<platform::FileIdentity> stored;
    if (auto now = platform::GetFileIdentity(final_path_);
        written && now && now->device == written->device && now->file == written->file) {
      stored = *now;
    }
    return stored;
  }

  void Discard() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
    if (!temp_path_.empty()) unlink(temp_path_.c_str());
    temp_path_.clear();
    registration_.reset();
  }

 private:
  std::string final_path_;
  std::string temp_path_;
  int fd_ = -1;
  std::optional<utils::CleanupRegistration> registration_;
};

}  // namespace

Result<std::string> FileSHA256(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return LastSystemError("open", path);
  Digest digest;
  std::vector<char> buffer(1 << 20);
  Status status = Ok();
  while (true) {
    const ssize_t n = read(fd, buffer.data(), buffer.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      status = LastSystemError("read", path);
      break;
    }
    if (n == 0) break;
    digest.Update(std::string_view(buffer.data(), static_cast<size_t>(n)));
  }
  close(fd);
  if (!status) return std::move(status).error();
  return digest.HexFinal();
}

Status DownloadExecutable(const std::string& url, const std::string& path,
                          std::string_view sha256) {
  PartialFile file(path);
  Digest digest;
  http::Request request;
  request.url = url;
  request.sink = [&](std::string_view chunk) -> Status {
    if (!file.opened()) TRY(file.Open());
    digest.Update(chunk);
    return file.Append(chunk);
  };
  http::Session session;
  auto response = session.Get(request);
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
  if (!file.opened()) TRY(file.Open());  // an expected empty body; not a real case
  TRY_ASSIGN(const auto stored, file.Commit());
  // The body was checked on its way in: the next run need not hash it again.
  if (stored) (void)RecordVerified(path, sha256, *stored);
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
  if (unlink(path.c_str()) != 0) {
    Error e = LastSystemError("remove", path);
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
