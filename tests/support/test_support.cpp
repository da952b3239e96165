#include "support/test_support.hpp"

#include <sys/stat.h>

#include <filesystem>

namespace mivra::test {
namespace fs = std::filesystem;

void TempDirTest::SetUp() { dir_ = sample_service::MakeTempDir("mivra-test-"); }
void TempDirTest::TearDown() {
  std::error_code ec;
  // Make everything removable again, even folders a test made read-only.
  for (auto it = fs::recursive_directory_iterator(dir_, ec); !ec && it != fs::end(it); it.increment(ec)) {
    if (it->is_directory(ec)) fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
  }
  fs::remove_all(dir_, ec);
}
void WorkingDirTest::SetUp() {
  TempDirTest::SetUp();
  old_cwd_ = fs::current_path().string();
  fs::current_path(dir_);
}
void WorkingDirTest::TearDown() {
  fs::current_path(old_cwd_);
  TempDirTest::TearDown();
}

std::string TempDirTest::Path(const std::string& relative) const { return dir_ + "/" + relative; }
void TempDirTest::Write(const std::string& relative, const std::string& content) const {
  fs::create_directories(fs::path(Path(relative)).parent_path());
  WriteFileOrDie(Path(relative), content);
}
std::string TempDirTest::Read(const std::string& relative) const { return ReadFileOrEmpty(Path(relative)); }
bool TempDirTest::Exists(const std::string& relative) const {
  std::error_code ec;
  return fs::exists(fs::symlink_status(Path(relative), ec));
}

int FileMode(const std::string& path) {
  struct stat st{};
  if (stat(path.c_str(), &st) != 0) return -1;
  return static_cast<int>(st.st_mode & 07777);
}

std::string MivraBinary() { return MIVRA_BINARY; }

RunResult RunMivra(const std::vector<std::string>& args, const RunOptions& options) {
  std::vector<std::string> argv{MivraBinary()};
  argv.insert(argv.end(), args.begin(), args.end());
  return RunCommand(argv, options);
}

const TestCA& GetTestCA() {
  static const TestCA ca = [] {
    const std::string dir = sample_service::MakeTempDir("mivra-test-ca-");
    // Removed when the test process ends.
    static struct Cleanup {
      std::string d;
      ~Cleanup() {
        std::error_code ec;
        fs::remove_all(d, ec);
      }
    } cleanup{dir};
    return sample_service::MakeCertificateAuthority(dir, 2);
  }();
  return ca;
}

namespace {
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
