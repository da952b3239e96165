/*
 * Gives tests their surroundings: temporary folders with an environment and current folder that
 * are put back, file helpers, runs of the built mivra program, and a TLS server. Costly fixtures
 * go through CachedFolder, which lets all processes of a build tree share one result under a file
 * lock. CachedScriptFolder and GetTestCA are built on it, and TestServer takes its certificate
 * from GetTestCA.
 */
#include "support/test_support.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <stdexcept>

namespace mivra::test {
namespace fs = std::filesystem;

void TempDirTest::SetUp() { dir_ = sample_service::MakeTempDir("mivra-test-"); }
// Variables are restored newest first. If a test changed one from 1 to 2 and then to 3, the last
// object puts back 2 and the first puts back 1; the other order would leave 2 behind.
void TempDirTest::TearDown() {
  while (!env_.empty()) env_.pop_back();
  std::error_code ec;
  // Make everything removable again, even folders a test made read-only.
  for (auto it = fs::recursive_directory_iterator(dir_, ec); !ec && it != fs::end(it);
       it.increment(ec)) {
    // The iterator enters a folder only on the next increment, so the permissions added here
    // already apply when it does.
    if (it->is_directory(ec))
      fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
  }
  fs::remove_all(dir_, ec);
}
ScopedWorkingDir::ScopedWorkingDir(const std::string& folder) {
  // With no folder given, old_ stays empty and the destructor changes nothing.
  if (folder.empty()) return;
  old_ = fs::current_path().string();
  fs::current_path(folder);
}
ScopedWorkingDir::~ScopedWorkingDir() {
  if (!old_.empty()) fs::current_path(old_);
}

void WorkingDirTest::SetUp() {
  TempDirTest::SetUp();
  // The folder has to exist before it can be entered, so this comes after the base class's set-up.
  cwd_.emplace(dir_);
}
void WorkingDirTest::TearDown() {
  // Leaves the folder before the base class removes it; otherwise the process would be left in a
  // deleted current folder.
  cwd_.reset();
  TempDirTest::TearDown();
}

void TempDirTest::SetEnv(const std::string& name, std::optional<std::string> value) {
  env_.push_back(std::make_unique<ScopedEnv>(ScopedEnv::Values{{name, std::move(value)}}));
}

std::string TempDirTest::Path(const std::string& relative) const { return dir_ + "/" + relative; }
void TempDirTest::Write(const std::string& relative, const std::string& content) const {
  fs::create_directories(fs::path(Path(relative)).parent_path());
  WriteFileOrDie(Path(relative), content);
}
std::string TempDirTest::Read(const std::string& relative) const {
  return ReadFileOrEmpty(Path(relative));
}
bool TempDirTest::Exists(const std::string& relative) const {
  std::error_code ec;
  // symlink_status does not follow links, so a link whose target is gone still counts as existing.
  return fs::exists(fs::symlink_status(Path(relative), ec));
}

int FileMode(const std::string& path) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return -1;
  // Keeps the set-user-ID, set-group-ID and sticky bits as well as the nine permission bits.
  return static_cast<int>(st.st_mode & 07777);
}

std::vector<std::string> ListDir(const std::string& dir) {
  std::vector<std::string> names;
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    names.push_back(it->path().filename().string());
  }
  // Directory order is unspecified; sorting lets tests compare the list directly. A folder that
  // cannot be opened gives an empty list.
  std::sort(names.begin(), names.end());
  return names;
}

std::string MivraBinary() { return MIVRA_BINARY; }
std::string SampleServiceBinary() { return MIVRA_SAMPLE_SERVICE_BINARY; }
std::string ManpageBinary() { return MIVRA_MANPAGE_BINARY; }
std::string BuildDir() { return MIVRA_BUILD_DIR; }

HeldFileLock::HeldFileLock(const std::string& path)
    : fd_(open(path.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0600)) {}
HeldFileLock::~HeldFileLock() {
  // Closing the descriptor also releases the flock.
  if (fd_ >= 0) close(fd_);
}
// Does not wait: gives false at once when the lock is held through another open of the file.
bool HeldFileLock::Take() { return fd_ >= 0 && flock(fd_, LOCK_EX | LOCK_NB) == 0; }

RunResult RunMivra(const std::vector<std::string>& args, const RunOptions& options) {
  std::vector<std::string> argv{MivraBinary()};
  argv.insert(argv.end(), args.begin(), args.end());
  return RunCommand(argv, options);
}

std::string CachedFolder(const std::string& name,
                         const std::function<void(const std::string&)>& make,
                         const std::function<bool(const std::string&)>& usable) {
  const fs::path dir = fs::path(MIVRA_TEST_CACHE_DIR) / name;
  // A finished folder is used without touching the lock, which keeps the usual case cheap.
  if (usable(dir.string())) return dir.string();
  std::error_code ec;
  fs::create_directories(dir.parent_path(), ec);
  // One process makes it while the others wait, then find it usable.
  const std::string lock_path = (dir.parent_path() / ("." + name + ".lock")).string();
  const int lock = open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (lock < 0 || flock(lock, LOCK_EX) != 0) {
    if (lock >= 0) close(lock);
    throw std::runtime_error("cannot lock " + lock_path);
  }
  struct Unlock {
    int fd;
    ~Unlock() { close(fd); }
  } unlock{lock};
  // Another process may have made the folder while this one waited for the lock, so it is checked
  // again.
  if (usable(dir.string())) return dir.string();
  // The folder is made under a temporary name beside the final one, so the rename stays within one
  // file system and a half-made folder never has the final name.
  const std::string temp =
      sample_service::MakeTempDir("." + name + "-", dir.parent_path().string());
  try {
    make(temp);
  } catch (...) {
    fs::remove_all(temp, ec);
    throw;
  }
  // rename cannot replace a folder that has content, so the old one has to go first.
  fs::remove_all(dir, ec);  // a stale one
  fs::rename(temp, dir, ec);
  if (ec || !usable(dir.string())) {
    fs::remove_all(temp, ec);
    throw std::runtime_error("cannot make the cached folder " + dir.string());
  }
  return dir.string();
}

std::string CachedScriptFolder(const std::string& script) {
  // FNV-1a of the script: another text is another folder.
  uint64_t hash = 14695981039346656037ull;
  for (const char c : script) {
    hash ^= static_cast<unsigned char>(c);
    hash *= 1099511628211ull;
  }
  char name[32];
  // The 64-bit hash is padded to 16 hex digits; with the prefix and the terminator that takes 24
  // of the 32 bytes.
  std::snprintf(name, sizeof name, "script-%016llx", static_cast<unsigned long long>(hash));
  return CachedFolder(
      name,
      [&](const std::string& dir) {
        // "fixture" becomes $0 and the folder $1, so the path is never parsed as shell text. With
        // set -e a failing command ends the script before .made is written, and that marker is
        // what makes the folder usable.
        const RunResult r =
            RunCommand({"bash", "-c", "set -euo pipefail; cd \"$1\"; " + script + "\n: > .made",
                        "fixture", dir});
        if (r.status != 0) throw std::runtime_error("fixture script failed: " + r.err + r.out);
      },
      [](const std::string& dir) { return fs::exists(dir + "/.made"); });
}

const TestCA& GetTestCA() {
  static const TestCA ca = [] {
    // openssl makes two RSA keys (about a second): one CA serves every test
    // process of the build tree, replaced when less than a day of it is left.
    const std::string dir = CachedFolder(
        "test-ca",
        [](const std::string& temp) { sample_service::MakeCertificateAuthority(temp, 30); },
        [](const std::string& d) { return sample_service::CertificateAuthorityUsable(d, 86400); });
    return sample_service::CertificateAuthorityIn(dir);
  }();
  return ca;
}

namespace {
// Without TLS both file names keep their defaults, and the test CA is not made or loaded.
sample_service::ServerOptions TestServerOptions(bool tls) {
  sample_service::ServerOptions options;
  if (tls) {
    options.cert_file = GetTestCA().cert_file;
    options.key_file = GetTestCA().key_file;
  }
  return options;
}
}  // namespace

TestServer::TestServer(bool tls) : sample_service::HttpsServer(TestServerOptions(tls)) {}

}  // namespace mivra::test
