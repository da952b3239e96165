/*
 * Runs a program in the background with fork and execve, its output going to files in a temporary
 * folder, and collects its end by polling. The Child constructor prepares the environment, program
 * path and argument arrays, then forks. Reap is the one place that calls waitpid and fills
 * status_; Running, Wait and the destructor go through it. WaitUntil is the polling loop behind
 * both Wait and WaitForFile.
 */
#include "support/child_process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <thread>

#include "sample_service/process.hpp"

extern char** environ;

namespace mivra::test {
namespace {
namespace fs = std::filesystem;

// The map holds one entry per name, so a change in options.env replaces the inherited value
// instead of adding a second one.
std::vector<std::string> Environment(const ChildOptions& options) {
  std::map<std::string, std::string> env;
  if (!options.clean_env) {
    for (char** e = environ; *e != nullptr; ++e) {
      const std::string kv = *e;
      const size_t eq = kv.find('=');
      // Splits at the first '=', so "OPTS=a=b" becomes name OPTS with value "a=b"; an entry
      // without '=' is dropped.
      if (eq != std::string::npos) env[kv.substr(0, eq)] = kv.substr(eq + 1);
    }
  }
  for (const auto& [name, value] : options.env) {
    if (value) {
      env[name] = *value;
    } else {
      env.erase(name);
    }
  }
  std::vector<std::string> out;
  for (const auto& [name, value] : env) out.push_back(name + "=" + value);
  return out;
}

// The program as a path: argv[0] itself when it has a slash, else the first
// executable of that name on the child's PATH (the test's own when unset).
std::string Resolve(const std::string& name, const std::vector<std::string>& env) {
  if (name.find('/') != std::string::npos) return name;
  std::string path = "/usr/bin:/bin";
  for (const auto& kv : env) {
    if (kv.rfind("PATH=", 0) == 0) path = kv.substr(5);
  }
  size_t start = 0;
  // The test is <=, so an empty last entry still counts: for "/bin:" the second round has start 5,
  // equal to the size, and an empty dir, which means the working folder.
  while (start <= path.size()) {
    const size_t colon = std::min(path.find(':', start), path.size());
    const std::string dir = path.substr(start, colon - start);
    const std::string candidate = (dir.empty() ? "." : dir) + "/" + name;
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
    start = colon + 1;
  }
  // execve does no PATH search, so a bare name is then taken relative to the child's working
  // folder.
  return name;
}

// A program that exits with 3 gives 3; one ended by SIGKILL (9) gives 137.
int DecodeStatus(int status) {
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace

Child::Child(ChildOptions options) : options_(std::move(options)) {
  output_dir_ = sample_service::MakeTempDir("mivra-child-");
  std::vector<std::string> env = Environment(options_);
  const std::string program = Resolve(options_.argv.at(0), env);
  const std::string out_file = options_.discard_output ? "/dev/null" : output_dir_ + "/out";
  const std::string err_file = options_.discard_output ? "/dev/null" : output_dir_ + "/err";
  // These pointers refer into the strings of options_.argv and env, which must stay unchanged
  // until execve has run.
  std::vector<char*> argv, envp;
  for (auto& a : options_.argv) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);

  // Everything is prepared before the fork: the child only calls
  // async-signal-safe functions.
  const int in = open("/dev/null", O_RDONLY | O_CLOEXEC);
  const int out = open(out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  const int err = open(err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (in < 0 || out < 0 || err < 0) {
    spawn_error_ = "cannot open the output files: " + std::string(std::strerror(errno));
  } else {
    pid_ = fork();
    if (pid_ == 0) {
      // A blocked signal mask survives fork and execve; clearing it lets signals sent by Signal
      // reach the program.
      sigset_t none;
      sigemptyset(&none);
      sigprocmask(SIG_SETMASK, &none, nullptr);
      // 126 stands for a failed setup step and 127 for a failed execve. _exit skips the exit
      // handlers and stdio buffers copied from the test process.
      if (dup2(in, 0) < 0 || dup2(out, 1) < 0) _exit(126);
      if (dup2(options_.merge_output ? out : err, 2) < 0) _exit(126);
      if (!options_.cwd.empty() && chdir(options_.cwd.c_str()) != 0) _exit(126);
      execve(program.c_str(), argv.data(), envp.data());
      _exit(127);
    }
    if (pid_ < 0) spawn_error_ = "fork failed: " + std::string(std::strerror(errno));
  }
  // The child has its own copies by now, so the parent's are closed on success and failure alike.
  for (int fd : {in, out, err}) {
    if (fd >= 0) close(fd);
  }
}

Child::~Child() {
  // Once status_ is set the pid has been reaped and may belong to another process, so it must not
  // be signalled.
  if (pid_ > 0 && !status_) {
    kill(pid_, SIGKILL);
    Reap(true);
  }
  std::error_code ec;
  fs::remove_all(output_dir_, ec);
}

bool Child::Reap(bool block) {
  // waitpid can collect a child only once, so later calls must answer from status_.
  if (status_) return true;
  if (pid_ <= 0) return false;
  int status = 0;
  pid_t done;
  do {
    done = waitpid(pid_, &status, block ? 0 : WNOHANG);
  } while (done < 0 && errno == EINTR);
  // With WNOHANG a result of 0 means that the child is still running.
  if (done != pid_) return false;
  status_ = DecodeStatus(status);
  return true;
}

bool Child::Running() { return pid_ > 0 && !Reap(false); }

void Child::Signal(int signal) {
  if (pid_ > 0 && !status_) kill(pid_, signal);
}

std::optional<int> Child::Wait(std::chrono::milliseconds limit) {
  if (pid_ <= 0) return std::nullopt;
  // Running out of time leaves the child alone, so the caller may signal it and wait again.
  if (!WaitUntil([&] { return Reap(false); }, limit)) return std::nullopt;
  return status_;
}

std::string Child::Out() const { return sample_service::ReadFileOrEmpty(output_dir_ + "/out"); }

std::string Child::Err() const {
  if (!spawn_error_.empty()) return spawn_error_;
  return sample_service::ReadFileOrEmpty(output_dir_ + "/err");
}

bool WaitUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (true) {
    // The condition comes before the deadline check, so even a limit of zero gives it one try.
    if (condition()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

bool WaitForFile(const std::string& path, const std::string& text,
                 std::chrono::milliseconds limit) {
  return WaitUntil(
      [&] {
        std::error_code ec;
        if (!fs::exists(path, ec)) return false;
        return text.empty() ||
               sample_service::ReadFileOrEmpty(path).find(text) != std::string::npos;
      },
      limit);
}

}  // namespace mivra::test
