/*
 * Runs a Python web server as a child process and steers it through files in a temporary
 * directory. The constructor writes the route table and an empty request log, starts the child and
 * waits until a port file appears. Later route changes rewrite the table file, and Requests reads
 * the log back. A positive pid_ means a child that has not been reaped yet; Running, the
 * constructor's failure path and the destructor rely on this.
 */
#include "sample_service/https_server.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "sample_service/process.hpp"

// POSIX leaves this declaration to the program; it is passed on so the child inherits the
// environment.
extern char** environ;

namespace mivra::sample_service {
namespace fs = std::filesystem;

namespace {

// Optional keys are written only when the route sets them, so a plain route holds just status,
// body and headers.
nlohmann::json RouteJSON(const Route& route) {
  nlohmann::json r;
  r["status"] = route.status;
  r["body"] = route.body;
  r["headers"] = route.headers;
  if (!route.reason.empty()) r["reason"] = route.reason;
  if (!route.body_file.empty()) r["body_file"] = route.body_file;
  if (route.is_public) r["public"] = true;
  if (route.stall == Stall::kAnswer) r["stall"] = "answer";
  if (route.stall == Stall::kEndlessHeaderLine) r["stall"] = "header-line";
  if (route.stall == Stall::kEndlessHeaders) r["stall"] = "headers";
  if (route.stall == Stall::kBody) {
    r["stall"] = "body";
    // A negative length means that none was chosen, so the key is left out.
    if (route.stalled_length >= 0) r["length"] = route.stalled_length;
  }
  if (route.generated) {
    const GeneratedBody& g = *route.generated;
    r["generate"] = {{"prefix", g.prefix},
                     {"fill", g.fill},
                     {"count", g.count},
                     {"suffix", g.suffix},
                     {"length", g.announce_length},
                     {"every", g.every_seconds}};
  }
  return r;
}

// Returns an empty string when the link cannot be read, which sends ServerScript to the source
// tree.
std::string ExecutableDir() {
  std::error_code ec;
  const fs::path self = fs::read_symlink("/proc/self/exe", ec);
  return ec ? "" : self.parent_path().string();
}

}  // namespace

std::string ServerScript() {
  // An installed program finds the script in its share folder; a program run
  // from the build tree (or a test) uses the one in the sources.
  const std::string dir = ExecutableDir();
  if (!dir.empty()) {
    // For a program in /usr/bin this is /usr/share/mivra/https_server.py once the ".." is
    // resolved.
    const fs::path installed = fs::path(dir) / ".." / "share" / "mivra" / "https_server.py";
    std::error_code ec;
    if (fs::is_regular_file(installed, ec)) return fs::weakly_canonical(installed, ec).string();
  }
  return std::string(MIVRA_SAMPLE_SERVICE_SOURCE_DIR) + "/https_server.py";
}

HttpsServer::HttpsServer(const ServerOptions& options)
    : tls_(!options.cert_file.empty()), host_(options.host) {
  dir_ = MakeTempDir("mivra-server-");
  // The table and log are written before the child starts, as their paths are on its command line.
  SaveRoutes();
  WriteFileOrDie(dir_ + "/requests.log", "");
  std::vector<std::string> argv{
      "python3", ServerScript(),         "--routes",    dir_ + "/routes.json",
      "--log",   dir_ + "/requests.log", "--port-file", dir_ + "/port",
      "--host",  options.host,           "--port",      std::to_string(options.port)};
  if (tls_) argv.insert(argv.end(), {"--cert", options.cert_file, "--key", options.key_file});
  if (options.echo) argv.push_back("--echo");
  // These pointers refer into the strings of argv, so argv must be complete by now and outlive the
  // spawn call. The list has to end with a null pointer.
  std::vector<char*> args;
  for (auto& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, "python3", &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) {
    // A constructor that throws gets no destructor call, so the directory is removed here, and
    // again in the start-up failure below.
    std::error_code ec;
    fs::remove_all(dir_, ec);
    throw std::runtime_error("cannot start python3");
  }
  pid_ = pid;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  // Polls every 20 ms for up to 30 seconds; an empty or absent port file means not ready yet.
  while (port_ == 0) {
    const std::string text = ReadFileOrEmpty(dir_ + "/port");
    if (!text.empty()) {
      port_ = std::stoi(text);
      break;
    }
    if (!Running() || std::chrono::steady_clock::now() > deadline) {
      // If the child has exited, Running has already reaped it and set pid_ to -1; this branch
      // then handles just the timeout.
      if (pid_ > 0) {
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
        pid_ = -1;
      }
      std::error_code ec;
      fs::remove_all(dir_, ec);
      throw std::runtime_error("the HTTPS server did not start on " + options.host + ":" +
                               std::to_string(options.port));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

HttpsServer::~HttpsServer() {
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    // Waiting reaps the child and ensures it has ended before its directory is deleted. The
    // error_code overload keeps a failed removal from throwing out of the destructor.
    waitpid(pid_, nullptr, 0);
  }
  std::error_code ec;
  fs::remove_all(dir_, ec);
}

bool HttpsServer::Running() {
  if (pid_ <= 0) return false;
  // With WNOHANG the call returns 0 while the child lives and its pid once it has ended. That
  // reaps it, so pid_ is cleared to keep a later kill from hitting a reused process id.
  if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
    pid_ = -1;
    return false;
  }
  return true;
}

void HttpsServer::SetRoute(const std::string& path, const Route& route) {
  routes_[path] = RouteJSON(route);
  SaveRoutes();
}

// Adds or replaces the given paths and leaves others in place; the file is saved once for the
// whole batch.
void HttpsServer::SetRoutes(const std::vector<std::pair<std::string, Route>>& routes) {
  for (const auto& [path, route] : routes) routes_[path] = RouteJSON(route);
  SaveRoutes();
}

void HttpsServer::RequireAuthorization(const std::string& authorization, const Route& refusal) {
  nlohmann::json r = RouteJSON(refusal);
  r["authorization"] = authorization;
  // The credentials share the table with the routes under a reserved key, which has no leading
  // slash and so differs from a request path. A second call replaces the first.
  routes_["__auth__"] = r;
  SaveRoutes();
}

void HttpsServer::SaveRoutes() const {
  // The table may hold the expected Authorization header: owner-only.
  WriteFileAtomically(dir_ + "/routes.json", routes_.dump(), 0600);
}

// Uses the port read from the port file, not the one asked for in the options.
std::string HttpsServer::BaseUrl() const {
  return std::string(tls_ ? "https" : "http") + "://" + host_ + ":" + std::to_string(port_);
}

// Parses the whole log anew on each call, one JSON value per line, so earlier requests are
// returned again.
std::vector<nlohmann::json> HttpsServer::Requests() const {
  std::vector<nlohmann::json> out;
  std::istringstream in(ReadFileOrEmpty(dir_ + "/requests.log"));
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty()) out.push_back(nlohmann::json::parse(line));
  }
  return out;
}

}  // namespace mivra::sample_service
