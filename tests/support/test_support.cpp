#include "support/test_support.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

extern char** environ;

namespace mivra::test {
namespace fs = std::filesystem;

namespace {
std::string MakeTempDir(const std::string& prefix) {
  std::string templ = (fs::temp_directory_path() / (prefix + "XXXXXX")).string();
  if (!mkdtemp(templ.data())) throw std::runtime_error("mkdtemp failed");
  return templ;
}
}  // namespace

void TempDirTest::SetUp() { dir_ = MakeTempDir("mivra-test-"); }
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

std::string ReadFileOrEmpty(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void WriteFileOrDie(const std::string& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
  if (!out) throw std::runtime_error("cannot write " + path);
}

int FileMode(const std::string& path) {
  struct stat st{};
  if (stat(path.c_str(), &st) != 0) return -1;
  return static_cast<int>(st.st_mode & 07777);
}

std::string MivraBinary() { return MIVRA_BINARY; }

RunResult RunCommand(const std::vector<std::string>& argv, const RunOptions& options) {
  std::map<std::string, std::string> env;
  if (options.clean_env) {
    for (const char* keep : {"PATH", "TMPDIR", "LANG"}) {
      if (const char* v = std::getenv(keep)) env[keep] = v;
    }
  } else {
    for (char** e = environ; *e; ++e) {
      std::string kv = *e;
      const size_t eq = kv.find('=');
      if (eq != std::string::npos) env[kv.substr(0, eq)] = kv.substr(eq + 1);
    }
  }
  for (const auto& [k, v] : options.env) {
    if (v) env[k] = *v; else env.erase(k);
  }
  std::vector<std::string> env_strings;
  for (const auto& [k, v] : env) env_strings.push_back(k + "=" + v);
  std::vector<char*> envp;
  for (auto& s : env_strings) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);

  int out_pipe[2], err_pipe[2];
  if (pipe(out_pipe) != 0 || pipe(err_pipe) != 0) throw std::runtime_error("pipe");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err_pipe[1], 2);
  posix_spawn_file_actions_addclose(&actions, out_pipe[0]);
  posix_spawn_file_actions_addclose(&actions, err_pipe[0]);
  if (!options.cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, options.cwd.c_str());
  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  close(out_pipe[1]);
  close(err_pipe[1]);
  RunResult result;
  if (rc != 0) {
    close(out_pipe[0]);
    close(err_pipe[0]);
    result.err = "spawn failed";
    return result;
  }
  pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
  std::string* sinks[2] = {&result.out, &result.err};
  int open_count = 2;
  while (open_count > 0) {
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      char buf[8192];
      const ssize_t n = read(fds[i].fd, buf, sizeof buf);
      if (n > 0) {
        sinks[i]->append(buf, static_cast<size_t>(n));
      } else {
        close(fds[i].fd);
        fds[i].fd = -1;
        --open_count;
      }
    }
  }
  int status = 0;
  waitpid(pid, &status, 0);
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return result;
}

RunResult RunMivra(const std::vector<std::string>& args, const RunOptions& options) {
  std::vector<std::string> argv{MivraBinary()};
  argv.insert(argv.end(), args.begin(), args.end());
  return RunCommand(argv, options);
}

const TestCA& GetTestCA() {
  static const TestCA ca = [] {
    TestCA c;
    const std::string dir = MakeTempDir("mivra-test-ca-");
    c.ca_file = dir + "/ca.pem";
    c.cert_file = dir + "/server.pem";
    c.key_file = dir + "/server.key";
    const std::string script =
        "set -e; cd '" + dir + "';"
        "openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem -days 2 "
        "  -subj '/CN=mivra test CA' -addext 'basicConstraints=critical,CA:TRUE' "
        "  -addext 'keyUsage=critical,keyCertSign,cRLSign' 2>/dev/null;"
        "openssl req -newkey rsa:2048 -nodes -keyout server.key -out server.csr -subj '/CN=127.0.0.1' 2>/dev/null;"
        "printf 'subjectAltName=IP:127.0.0.1,DNS:localhost\\nbasicConstraints=CA:FALSE\\n"
        "extendedKeyUsage=serverAuth\\n' > ext.cnf;"
        "openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out server.pem "
        "  -days 2 -extfile ext.cnf 2>/dev/null;";
    const RunResult r = RunCommand({"bash", "-c", script});
    if (r.status != 0) throw std::runtime_error("cannot make the test CA: " + r.err);
    // Removed when the test process ends.
    static struct Cleanup {
      std::string d;
      ~Cleanup() {
        std::error_code ec;
        fs::remove_all(d, ec);
      }
    } cleanup{dir};
    return c;
  }();
  return ca;
}

TestServer::TestServer(bool tls) : tls_(tls) {
  dir_ = MakeTempDir("mivra-test-server-");
  SaveRoutes();
  WriteFileOrDie(dir_ + "/requests.log", "");
  std::vector<std::string> argv{"python3", std::string(MIVRA_TEST_SUPPORT_DIR) + "/https_server.py",
                                "--routes", dir_ + "/routes.json", "--log", dir_ + "/requests.log",
                                "--port-file", dir_ + "/port"};
  if (tls_) {
    const TestCA& ca = GetTestCA();
    argv.insert(argv.end(), {"--cert", ca.cert_file, "--key", ca.key_file});
  }
  std::vector<char*> args;
  for (auto& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  pid_t pid = 0;
  if (posix_spawnp(&pid, "python3", &actions, nullptr, args.data(), environ) != 0) {
    posix_spawn_file_actions_destroy(&actions);
    throw std::runtime_error("cannot start python3");
  }
  posix_spawn_file_actions_destroy(&actions);
  pid_ = pid;
  for (int i = 0; i < 200 && port_ == 0; ++i) {
    const std::string text = ReadFileOrEmpty(dir_ + "/port");
    if (!text.empty()) port_ = std::stoi(text);
    else std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  if (port_ == 0) throw std::runtime_error("test server did not start");
}

TestServer::~TestServer() {
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }
  std::error_code ec;
  fs::remove_all(dir_, ec);
}

namespace {
nlohmann::json RouteJSON(const TestServer::Route& route) {
  nlohmann::json r;
  r["status"] = route.status;
  r["body"] = route.body;
  r["headers"] = route.headers;
  if (!route.reason.empty()) r["reason"] = route.reason;
  if (!route.body_file.empty()) r["body_file"] = route.body_file;
  if (route.is_public) r["public"] = true;
  return r;
}
}  // namespace

void TestServer::SetRoute(const std::string& path, const Route& route) {
  routes_[path] = RouteJSON(route);
  SaveRoutes();
}

void TestServer::SetRoutes(const std::vector<std::pair<std::string, Route>>& routes) {
  for (const auto& [path, route] : routes) routes_[path] = RouteJSON(route);
  SaveRoutes();
}

void TestServer::RequireAuthorization(const std::string& authorization, const Route& refusal) {
  nlohmann::json r = RouteJSON(refusal);
  r["authorization"] = authorization;
  routes_["__auth__"] = r;
  SaveRoutes();
}

void TestServer::SaveRoutes() const {
  WriteFileOrDie(dir_ + "/routes.json.tmp", routes_.dump());
  fs::rename(dir_ + "/routes.json.tmp", dir_ + "/routes.json");
}

std::string TestServer::BaseUrl() const {
  return std::string(tls_ ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_);
}

std::vector<nlohmann::json> TestServer::Requests() const {
  std::vector<nlohmann::json> out;
  std::istringstream in(ReadFileOrEmpty(dir_ + "/requests.log"));
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty()) out.push_back(nlohmann::json::parse(line));
  }
  return out;
}

}  // namespace mivra::test
