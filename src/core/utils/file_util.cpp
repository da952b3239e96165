#include "core/utils/file_util.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include "core/http/limits.hpp"
#include "core/http/transfer.hpp"
#include "core/utils/fd.hpp"
#include "core/utils/json.hpp"

namespace mivra::core::utils {
namespace fs = std::filesystem;

namespace {

Status EnsureParent(const std::string& path) {
  const std::string dir = DirName(path);
  if (dir.empty()) return Ok();
  return MakeDirs(dir);
}

// Opens for writing with create/truncate; owner-only files are locked down
// before anything is written into them.
Result<int> OpenForWrite(const std::string& path, std::optional<mode_t> mode, int extra_flags = 0) {
  const mode_t create_mode = mode.value_or(0644);
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | extra_flags, create_mode);
  if (fd < 0) return LastSystemError("open", path);
  if (mode && *mode == kOwnerOnly && fchmod(fd, kOwnerOnly) != 0) {
    Error e = LastSystemError("chmod", path);
    close(fd);
    return e;
  }
  return fd;
}

}  // namespace

std::string DirName(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return "";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string JoinPath(std::string_view a, std::string_view b) {
  if (a.empty()) return std::string(b);
  if (b.empty()) return std::string(a);
  std::string out(a);
  if (out.back() != '/') out.push_back('/');
  out.append(b);
  return out;
}

// The shortest path naming the same file by lexical processing: repeated
// slashes, "." elements and "name/.." pairs removed.
std::string CleanPath(std::string_view path) {
  if (path.empty()) return ".";
  const bool rooted = path.front() == '/';
  std::vector<std::string_view> parts;
  for (std::string_view rest = path; !rest.empty();) {
    const size_t slash = rest.find('/');
    const std::string_view part = rest.substr(0, slash);
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (!parts.empty() && parts.back() != "..") {
        parts.pop_back();
      } else if (!rooted) {
        parts.push_back(part);
      }
      continue;
    }
    parts.push_back(part);
  }
  std::string out = rooted ? "/" : "";
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += '/';
    out += parts[i];
  }
  return out.empty() ? "." : out;
}

std::string JoinClean(std::initializer_list<std::string_view> parts) {
  std::string joined;
  for (std::string_view part : parts) {
    if (part.empty()) continue;
    if (!joined.empty()) joined.push_back('/');
    joined.append(part);
  }
  return joined.empty() ? "" : CleanPath(joined);
}

Status MakeDirs(const std::string& path) {
  if (path.empty()) return Ok();
  struct stat st{};
  if (stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return Ok();
    return SystemError("mkdir", path, ENOTDIR);
  }
  const std::string parent = DirName(path);
  if (!parent.empty() && parent != path) TRY(MakeDirs(parent));
  if (mkdir(path.c_str(), 0755) != 0 && errno != EEXIST) return LastSystemError("mkdir", path);
  return Ok();
}

Status WriteFile(const std::string& path, std::string_view data, std::optional<mode_t> mode) {
  TRY(EnsureParent(path));
  TRY_ASSIGN(const int raw, OpenForWrite(path, mode));
  Fd fd(raw);
  TRY(WriteAll(fd.get(), data, path));
  if (fd.Close() != 0) return LastSystemError("close", path);
  return Ok();
}

Status ReplaceFile(const std::string& given_path, std::string_view data, mode_t mode,
                   ModePolicy policy) {
  // Through a symbolic link, the file it points at is replaced, not the link.
  std::string path = given_path;
  std::error_code link_ec;
  if (fs::is_symlink(path, link_ec)) {
    const fs::path target = fs::weakly_canonical(path, link_ec);
    if (!link_ec) path = target.string();
  }
  struct stat st{};
  if (stat(path.c_str(), &st) == 0) {
    if (!S_ISREG(st.st_mode)) return SystemError("open", path, S_ISDIR(st.st_mode) ? EISDIR : EINVAL);
    if (policy == ModePolicy::KeepExisting) mode = st.st_mode & 07777;
  }
  const std::string dir = DirName(path);
  std::string temp = JoinPath(dir.empty() ? "." : dir, "." + fs::path(path).filename().string() + ".XXXXXX");
  const int raw = mkstemp(temp.data());
  if (raw < 0) return LastSystemError("open", temp);
  Fd fd(raw);
  CleanupRegistration cleanup(temp);
  auto fail = [&](Error e) -> Status {
    fd.Close();
    unlink(temp.c_str());
    return e;
  };
  if (fchmod(fd.get(), mode) != 0) return fail(LastSystemError("chmod", temp));
  if (auto st2 = WriteAll(fd.get(), data, temp); !st2) return fail(st2.error());
  if (fsync(fd.get()) != 0) return fail(LastSystemError("sync", temp));
  if (fd.Close() != 0) return fail(LastSystemError("close", temp));
  if (rename(temp.c_str(), path.c_str()) != 0) return fail(LastSystemError("rename", path));
  return Ok();
}

Result<std::string> ReadFile(const std::string& path, uint64_t max_bytes) {
  Fd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) return LastSystemError("open", path);
  struct stat st{};
  if (fstat(fd.get(), &st) == 0 && S_ISDIR(st.st_mode)) return SystemError("read", path, EISDIR);
  std::string out;
  char buffer[65536];
  while (true) {
    const ssize_t n = read(fd.get(), buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return LastSystemError("read", path);
    }
    if (n == 0) break;
    if (max_bytes != 0 && out.size() + static_cast<size_t>(n) > max_bytes) {
      return Errorf("read {}: the file is larger than {} bytes", path, max_bytes);
    }
    out.append(buffer, static_cast<size_t>(n));
  }
  return out;
}

Status DownloadFile(const std::string& file_path, const std::string& url, uint64_t max_bytes) {
  http::Session session;
  return DownloadFile(session, file_path, url, max_bytes);
}

Status DownloadFile(http::Session& session, const std::string& file_path, const std::string& url,
                    uint64_t max_bytes) {
  // The file is opened when the answer starts, so a request that fails
  // before any answer leaves nothing behind.
  std::optional<Fd> file;
  std::optional<Error> open_error;
  auto open_file = [&]() -> Status {
    if (file) return Ok();
    TRY(EnsureParent(file_path));
    const int raw = open(file_path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (raw < 0) return LastSystemError("open", file_path);
    file.emplace(raw);
    return Ok();
  };
  http::Request request;
  request.url = url;
  request.max_body_bytes = max_bytes;
  request.sink = [&](std::string_view chunk) -> Status {
    TRY(open_file());
    return WriteAll(file->get(), chunk, file_path);
  };
  auto response = session.Get(request);
  if (!response) return response.error();
  return open_file();  // an empty body still gives an (empty) file
}

Result<nlohmann::json> LoadJSONValue(const std::string& path) {
  TRY_ASSIGN(const std::string text, ReadFile(path, kMaxDocumentBytes));
  return ParseJSON(text);
}

Status CopyFile(const std::string& source, const std::string& destination, std::optional<mode_t> mode) {
  auto data = ReadFile(source);
  if (!data) return Wrapf(data.error(), "error reading source file: {}", data.error());
  const std::string dir = DirName(destination);
  if (!dir.empty()) {
    struct stat st{};
    if (stat(dir.c_str(), &st) != 0 && errno == ENOENT) {
      if (auto st2 = MakeDirs(dir); !st2)
        return Wrapf(st2.error(), "error creating destination directory: {}", st2.error());
    }
  }
  auto opened = OpenForWrite(destination, mode);
  if (!opened) return Wrapf(opened.error(), "error writing to destination file: {}", opened.error());
  Fd fd(*opened);
  if (auto st = WriteAll(fd.get(), *data, destination); !st)
    return Wrapf(st.error(), "error writing to destination file: {}", st.error());
  if (fd.Close() != 0) {
    Error e = LastSystemError("close", destination);
    return Wrapf(e, "error writing to destination file: {}", e);
  }
  return Ok();
}

Status CheckCopySource(const std::string& source) {
  auto data = ReadFile(source);
  if (!data) return Wrapf(data.error(), "error reading source file: {}", data.error());
  return Ok();
}

Result<std::string> FetchContent(const std::string& url) {
  http::Session session;
  http::Request request;
  request.url = url;
  request.max_body_bytes = http::kMaxAnswerBytes;
  auto response = session.Get(request);
  if (!response) return Wrapf(response.error(), "failed to fetch content: {}", response.error());
  if (response->status != 200) return Errorf("unexpected status code: {}", response->status_text);
  return std::move(response->body);
}

Result<std::string> MkdirTempMivra() {
  std::error_code ec;
  fs::path base = fs::temp_directory_path(ec);
  if (ec) base = "/tmp";
  std::string templ = (base / "mivra_XXXXXX").string();
  if (mkdtemp(templ.data()) == nullptr) return LastSystemError("mkdir", templ);
  return templ;
}

Result<TempDir> TempDir::Create() {
  TRY_ASSIGN(std::string path, MkdirTempMivra());
  return TempDir(std::move(path));
}

TempDir::TempDir(std::string path) : path_(std::move(path)) { registration_.emplace(path_); }

TempDir::TempDir(TempDir&& other) noexcept : path_(std::move(other.path_)) {
  other.path_.clear();
  other.registration_.reset();
  if (!path_.empty()) registration_.emplace(path_);
}

TempDir::~TempDir() {
  if (path_.empty()) return;
  std::error_code ec;
  fs::remove_all(path_, ec);  // a failed removal is not reported
}

}  // namespace mivra::core::utils
