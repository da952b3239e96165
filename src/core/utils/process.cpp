/*
 * Finds a program, runs it to its end and turns the outcome into a result or an error. RunProcess
 * resolves the name through LookPath, collects redirections and signal settings in a SpawnSetup,
 * spawns, drains the captured output and only then waits. The pid is published through
 * SetRunningChild from the spawn until the wait is over, which is how the signal watcher knows to
 * forward a signal instead of ending the run.
 */
#include "core/utils/process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "core/utils/interrupt.hpp"
#include "core/utils/strings.hpp"

extern char** environ;

namespace mivra::core::utils {
namespace {

// A folder usually carries the execute bit too, so access() alone would accept a folder of the
// command's name.
bool IsExecutableFile(const std::string& path) {
  struct stat st{};
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(path.c_str(), X_OK) == 0;
}

Error ExecError(const std::string& name, std::string_view reason) {
  return Errorf("exec: {}: {}", Quote(name), reason);
}

class Pipe {
 public:
  ~Pipe() { CloseAll(); }
  // Both ends close on exec, so the child keeps only the copy that dup2 puts on its stdout, which
  // does not carry the flag.
  bool Open() { return pipe2(fds_, O_CLOEXEC) == 0; }
  int read_end() const { return fds_[0]; }
  int write_end() const { return fds_[1]; }
  void CloseWrite() { Close(fds_[1]); }
  void CloseAll() {
    Close(fds_[0]);
    Close(fds_[1]);
  }

 private:
  static void Close(int& fd) {
    if (fd >= 0) close(fd);
    // Marks the end as closed, so the destructor skips one that was closed earlier by hand.
    fd = -1;
  }
  int fds_[2] = {-1, -1};
};

// Destroys both spawn objects on every way out of RunProcess, including its early errors.
class SpawnSetup {
 public:
  SpawnSetup() {
    posix_spawn_file_actions_init(&actions_);
    posix_spawnattr_init(&attr_);
  }
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions_);
    posix_spawnattr_destroy(&attr_);
  }
  posix_spawn_file_actions_t actions_;
  posix_spawnattr_t attr_;
};

}  // namespace

Result<std::string> LookPath(const std::string& name) {
  // A name with a slash bypasses the PATH search: "./tool" is checked as given.
  if (name.find('/') != std::string::npos) {
    if (IsExecutableFile(name)) return name;
    return ExecError(name, access(name.c_str(), F_OK) == 0 ? "permission denied"
                                                           : "no such file or directory");
  }
  const char* path_env = std::getenv("PATH");
  const std::string path = path_env ? path_env : "";
  for (const auto& dir : Split(path, ":")) {
    // An empty PATH element means the current directory, so "tool" is tried as "./tool".
    const std::string candidate = (dir.empty() ? std::string(".") : dir) + "/" + name;
    if (IsExecutableFile(candidate)) return candidate;
  }
  return ExecError(name, "executable file not found in $PATH");
}

Result<ProcessOutput> RunProcess(const ProcessOptions& options) {
  if (options.argv.empty()) return Error("exec: no command");
  TRY_ASSIGN(const std::string program, LookPath(options.argv[0]));

  SpawnSetup setup;
  posix_spawn_file_actions_addopen(&setup.actions_, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  if (options.stdout_mode == OutputMode::Discard)
    posix_spawn_file_actions_addopen(&setup.actions_, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  if (options.stderr_mode == OutputMode::Discard)
    posix_spawn_file_actions_addopen(&setup.actions_, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  Pipe out;
  if (options.stdout_mode == OutputMode::Capture) {
    if (!out.Open()) return LastSystemError("pipe", program);
    posix_spawn_file_actions_adddup2(&setup.actions_, out.write_end(), STDOUT_FILENO);
  }
  if (options.stderr_mode == OutputMode::Capture) return Error("exec: capturing stderr is not supported");
  if (!options.working_dir.empty()) {
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 29))
    posix_spawn_file_actions_addchdir_np(&setup.actions_, options.working_dir.c_str());
#else
    return Error("exec: setting the working directory is not supported here");
#endif
  }

  // The child starts with default signal handling and nothing blocked.
  sigset_t none, defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) sigaddset(&defaults, sig);
  // The mask set by InstallSignalHandling would otherwise survive exec and leave the child with
  // SIGINT, SIGTERM and SIGHUP blocked.
  posix_spawnattr_setsigmask(&setup.attr_, &none);
  posix_spawnattr_setsigdefault(&setup.attr_, &defaults);
  posix_spawnattr_setflags(&setup.attr_, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  std::vector<char*> argv;
  // The pointers borrow from options.argv, which must stay unchanged until the spawn; the list
  // ends with a null pointer.
  for (const auto& a : options.argv) argv.push_back(const_cast<char*>(a.c_str()));
  argv[0] = const_cast<char*>(options.argv[0].c_str());
  argv.push_back(nullptr);

  pid_t pid = 0;
  const int rc = posix_spawn(&pid, program.c_str(), &setup.actions_, &setup.attr_, argv.data(), environ);
  // posix_spawn returns the error number itself, so errno is not consulted.
  if (rc != 0) return ExecError(options.argv[0], ReasonText(std::error_code(rc, std::generic_category())));
  SetRunningChild(pid);

  ProcessOutput output;
  if (options.stdout_mode == OutputMode::Capture) {
    // While the parent held a write end, read() would never report the end of the output.
    out.CloseWrite();
    char buffer[8192];
    // Drained before waitpid: a child that fills the pipe blocks until someone reads, and would
    // then never exit.
    while (true) {
      const ssize_t n = read(out.read_end(), buffer, sizeof buffer);
      if (n > 0) {
        output.captured_stdout.append(buffer, static_cast<size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        break;
      }
    }
  }

  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // Cleared once the child is reaped, since its pid may be reused and must not receive later
  // signals.
  SetRunningChild(0);

  // Checked before the status, so an interrupted run counts as such even when the child handled
  // the signal and exited with 0.
  if (InterruptSignal() != 0) return Error("interrupted");
  if (WIFEXITED(status)) {
    // Captured output is handed back only for exit status 0; other endings drop it and return an
    // error.
    if (WEXITSTATUS(status) == 0) return output;
    return Errorf("exit status {}", WEXITSTATUS(status));
  }
  if (WIFSIGNALED(status)) {
    const char* name = strsignal(WTERMSIG(status));
    return Errorf("signal: {}", name ? ToLower(name) : std::to_string(WTERMSIG(status)));
  }
  return Error("exit status unknown");
}

}  // namespace mivra::core::utils
