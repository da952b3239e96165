/*
 * Starts, reads and reaps child processes on POSIX systems. Start gathers everything the child
 * needs in a Launch, then has StartTrackedChild run one of two launchers: posix_spawn with file
 * actions, or fork and exec where a working folder is wanted and posix_spawn cannot set it. Both
 * give the child null standard input, default signal handling and an empty signal mask. The caller
 * then drains standard output with ReadOutput if it was captured, and calls Wait, in that order,
 * since a child blocked on a full pipe would never end.
 */
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <functional>

#include "core/base/strings.hpp"
#include "core/platform/files.hpp"
#include "core/platform/posix_util.hpp"
#include "core/platform/process.hpp"
#include "core/platform/signals.hpp"

extern char** environ;

namespace mivra::core::platform {
namespace {

using posix::Fd;

// Reset explicitly in the child because an ignored signal stays ignored across exec; only signals
// with a handler fall back to the default by themselves.
constexpr int kDefaultSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE};

using child_process::CannotRun;

// mivra's environment with `changes` applied, as "NAME=value" texts.
std::vector<std::string> ChildEnvironment(const std::vector<EnvChange>& changes) {
  std::vector<std::string> env;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry)
    env.emplace_back(*entry);
  for (const EnvChange& change : changes) {
    const std::string prefix = change.name + "=";
    // The "=" in the prefix keeps longer names apart: a change to PATH removes "PATH=/bin" but not
    // "PATHEXT=x". Every duplicate of the name goes, so the pushed value is the only one left.
    std::erase_if(env, [&](const std::string& e) { return e.starts_with(prefix); });
    // A change without a value ends here, with the variable removed.
    if (change.value) env.push_back(prefix + *change.value);
  }
  return env;
}

// Builds the null-terminated array that exec expects. The pointers lead into the strings' own
// storage, so `texts` must outlive the result and not be changed afterwards.
std::vector<char*> Pointers(std::vector<std::string>& texts) {
  std::vector<char*> out;
  out.reserve(texts.size() + 1);
  for (auto& text : texts) out.push_back(text.data());
  out.push_back(nullptr);
  return out;
}

// Everything a child needs, prepared before it starts: after a fork only
// async-signal-safe calls may run.
struct Launch {
  std::string program;
  std::vector<std::string> argv_texts;
  std::vector<std::string> env_texts;
  // These point into argv_texts and env_texts. Fill the texts first and leave them alone after
  // that; copying or moving a Launch could leave the pointers aimed at the old strings.
  std::vector<char*> argv;
  std::vector<char*> envp;
  std::string working_dir;
  Fd null_in;
  Fd null_out;             // for discarded output
  // Borrowed descriptors: null_out or the caller's pipe end owns them and must stay open until the
  // child has started.
  int stdout_target = -1;  // -1: inherited
  int stderr_target = -1;
};

// Checks a posix_spawn* call's result.
Status Checked(int rc, const Launch& launch) {
  // The posix_spawn functions return the error number itself, so `rc` is used and errno is not
  // consulted.
  if (rc == 0) return Ok();
  return CannotRun(launch.argv_texts[0], rc);
}

Result<ChildId> SpawnWithFileActions(Launch& launch) {
  struct Setup {
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
    // Only what was initialised may be destroyed, so each flag is set right after its init
    // succeeds; the early returns through TRY depend on it.
    bool actions_ready = false;
    bool attr_ready = false;
    ~Setup() {
      if (actions_ready) posix_spawn_file_actions_destroy(&actions);
      if (attr_ready) posix_spawnattr_destroy(&attr);
    }
  } setup;
  TRY(Checked(posix_spawn_file_actions_init(&setup.actions), launch));
  setup.actions_ready = true;
  TRY(Checked(posix_spawnattr_init(&setup.attr), launch));
  setup.attr_ready = true;

  // The duplicate made by dup2 does not carry close-on-exec, so standard input survives exec while
  // the original descriptor closes.
  TRY(Checked(posix_spawn_file_actions_adddup2(&setup.actions, launch.null_in.get(), STDIN_FILENO),
              launch));
  if (launch.stdout_target >= 0) {
    TRY(Checked(
        posix_spawn_file_actions_adddup2(&setup.actions, launch.stdout_target, STDOUT_FILENO),
        launch));
  }
  if (launch.stderr_target >= 0) {
    TRY(Checked(
        posix_spawn_file_actions_adddup2(&setup.actions, launch.stderr_target, STDERR_FILENO),
        launch));
  }
#ifdef MIVRA_SPAWN_ADDCHDIR
  if (!launch.working_dir.empty()) {
    TRY(Checked(posix_spawn_file_actions_addchdir_np(&setup.actions, launch.working_dir.c_str()),
                launch));
  }
#endif

  // The child starts with default signal handling and nothing blocked.
  sigset_t none, defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  for (int sig : kDefaultSignals) sigaddset(&defaults, sig);
  TRY(Checked(posix_spawnattr_setsigmask(&setup.attr, &none), launch));
  TRY(Checked(posix_spawnattr_setsigdefault(&setup.attr, &defaults), launch));
  // Without these flags posix_spawn ignores the mask and the default set stored above.
  TRY(Checked(posix_spawnattr_setflags(&setup.attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF),
              launch));

  pid_t pid = 0;
  const int rc = posix_spawn(&pid, launch.program.c_str(), &setup.actions, &setup.attr,
                             launch.argv.data(), launch.envp.data());
  if (rc != 0) return CannotRun(launch.argv_texts[0], rc);
  return static_cast<ChildId>(pid);
}

// dup2 that also clears close-on-exec when the descriptor is already in place.
bool MoveTo(int fd, int target) {
  // dup2 onto the same number does nothing and would leave close-on-exec set, so the stream would
  // vanish at exec. This happens when mivra itself was started with a standard stream closed and
  // open() reused its number.
  if (fd == target) return fcntl(target, F_SETFD, 0) == 0;
  return dup2(fd, target) == target;
}

// Where posix_spawn cannot change the child's folder: fork, set up, exec.
// A failure in the child comes back through a close-on-exec pipe as the
// step that failed and its errno.
Result<ChildId> SpawnWithFork(Launch& launch) {
  Fd report_read, report_write;
  TRY(posix::OpenPipe(report_read, report_write, launch.program));
  enum Step : int { kSetup = 1, kChdir = 2, kExec = 3 };

  const pid_t pid = fork();
  if (pid < 0) return CannotRun(launch.argv_texts[0], errno);
  if (pid == 0) {
    auto fail = [&](int step) {
      // errno is copied before write() can change it.
      const int report[2] = {step, errno};
      (void)!write(report_write.get(), report, sizeof report);
      // _exit skips exit handlers and the flushing of stdio buffers copied from the parent, whose
      // text would otherwise appear twice.
      _exit(127);
    };
    // Default actions go in before the mask is cleared, so a signal held back until then cannot
    // run one of mivra's handlers inside the child.
    struct sigaction default_action {};
    default_action.sa_handler = SIG_DFL;
    sigemptyset(&default_action.sa_mask);
    for (int sig : kDefaultSignals) {
      if (sigaction(sig, &default_action, nullptr) != 0) fail(kSetup);
    }
    sigset_t none;
    sigemptyset(&none);
    if (sigprocmask(SIG_SETMASK, &none, nullptr) != 0) fail(kSetup);
    if (!MoveTo(launch.null_in.get(), STDIN_FILENO)) fail(kSetup);
    if (launch.stdout_target >= 0 && !MoveTo(launch.stdout_target, STDOUT_FILENO)) fail(kSetup);
    if (launch.stderr_target >= 0 && !MoveTo(launch.stderr_target, STDERR_FILENO)) fail(kSetup);
    if (!launch.working_dir.empty() && chdir(launch.working_dir.c_str()) != 0) fail(kChdir);
    execve(launch.program.c_str(), launch.argv.data(), launch.envp.data());
    fail(kExec);
  }

  // The parent's copy of the write end must go first; while it is open, the read below would never
  // see the end of the pipe after a successful exec.
  report_write.Close();
  int report[2] = {0, 0};
  ssize_t n;
  do {
    n = read(report_read.get(), report, sizeof report);
  } while (n < 0 && errno == EINTR);
  if (n <= 0) return static_cast<ChildId>(pid);  // exec succeeded: the pipe closed

  // The child failed before exec and its id is not handed to the caller, so it has to be reaped
  // here or it would stay a zombie.
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // A missing folder, for example, arrives as {2, ENOENT} and is reported as a chdir error on the
  // folder; the other steps are reported as a program that cannot run.
  if (report[0] == kChdir) return SystemError("chdir", launch.working_dir, report[1]);
  return CannotRun(launch.argv_texts[0], report[1]);
}

bool UseFork(const Launch& launch) {
#ifdef MIVRA_SPAWN_ADDCHDIR
  (void)launch;
  return false;
#else
  return !launch.working_dir.empty();
#endif
}

// Waits for the child to end without reaping it, stops passing signals on,
// then reaps it: its id cannot be reused while signals may still go to it.
Result<int> WaitForChild(pid_t pid, const std::string& program) {
  siginfo_t info{};
  int rc;
  do {
    info = siginfo_t{};
    rc = waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT);
  } while (rc != 0 && errno == EINTR);
  // Saved now because ForgetChild and waitpid may overwrite errno. A failed waitid does not return
  // early: signal passing must still stop and the child must still be reaped.
  const int wait_error = rc != 0 ? errno : 0;
  ForgetChild();
  int status = 0;
  pid_t reaped;
  do {
    reaped = waitpid(pid, &status, 0);
  } while (reaped < 0 && errno == EINTR);
  if (reaped < 0) return LastSystemError("wait", program);
  if (wait_error != 0) return SystemError("wait", program, wait_error);
  return status;
}

// Reads until end of file, which comes once every copy of the write end is closed, including those
// held by the child's own descendants.
Result<std::string> ReadAll(int fd, const std::string& program) {
  std::string out;
  char buffer[8192];
  while (true) {
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n > 0) {
      out.append(buffer, static_cast<size_t>(n));
    } else if (n == 0) {
      return out;
    } else if (errno != EINTR) {
      return LastSystemError("read", program);
    }
  }
}

}  // namespace

// Arguments reach the program as they are: there is no shell in between.
Status CheckArguments(const std::vector<std::string>&) { return Ok(); }

std::string LocalScript(std::string_view name) { return "./" + std::string(name); }

Result<std::string> LookPath(const std::string& name) {
  if (name.find('/') != std::string::npos) {
    if (IsExecutableFile(name)) return name;
    // Existence separates the two reasons: a file that is there but cannot be executed gives
    // "permission denied".
    return CannotRun(
        name, access(name.c_str(), F_OK) == 0 ? "permission denied" : "no such file or directory");
  }
  for (const auto& dir : base::Split(GetEnv("PATH").value_or(""), ":")) {
    // An empty PATH entry means the current directory: with "/usr/bin::/opt", the name java is
    // tried as /usr/bin/java, ./java and /opt/java, and the first executable wins.
    const std::string candidate = (dir.empty() ? std::string(".") : dir) + "/" + name;
    if (IsExecutableFile(candidate)) return candidate;
  }
  return CannotRun(name, "not found on PATH");
}

namespace child_process {

struct Child {
  pid_t pid = 0;
  Fd out_read;  // with OutputMode::Capture
};

// Frees the object and closes its pipe end, but neither waits for the process nor ends it; that is
// Wait's job.
void ChildDeleter::operator()(Child* child) const { delete child; }

Result<ChildPtr> Start(const std::string& program, const ProcessOptions& options) {
  Launch launch;
  launch.program = program;
  launch.argv_texts = options.argv;
  launch.env_texts = ChildEnvironment(options.environment);
  // Taken only after both text lists are complete and in their final place inside `launch`.
  launch.argv = Pointers(launch.argv_texts);
  launch.envp = Pointers(launch.env_texts);
  launch.working_dir = options.working_dir;

  launch.null_in = Fd(posix::OpenCloexec("/dev/null", O_RDONLY));
  if (!launch.null_in.valid()) return LastSystemError("open", "/dev/null");
  if (options.stdout_mode == OutputMode::Discard || options.stderr_mode == OutputMode::Discard) {
    launch.null_out = Fd(posix::OpenCloexec("/dev/null", O_WRONLY));
    if (!launch.null_out.valid()) return LastSystemError("open", "/dev/null");
  }
  if (options.stdout_mode == OutputMode::Discard) launch.stdout_target = launch.null_out.get();
  if (options.stderr_mode == OutputMode::Discard) launch.stderr_target = launch.null_out.get();
  ChildPtr child(new Child);
  // Its closing when Start returns matters to ReadOutput: a write end left open in mivra would
  // keep the read from ever reaching the end.
  Fd out_write;  // the child's end, closed here once it has its own
  if (options.stdout_mode == OutputMode::Capture) {
    TRY(posix::OpenPipe(child->out_read, out_write, launch.program));
    launch.stdout_target = out_write.get();
  }

  // The launch runs inside StartTrackedChild's callback, so the id it returns is known there for
  // passing signals on.
  TRY_ASSIGN(const ChildId id, StartTrackedChild([&]() -> Result<ChildId> {
               return UseFork(launch) ? SpawnWithFork(launch) : SpawnWithFileActions(launch);
             }));
  child->pid = static_cast<pid_t>(id);
  return child;
}

Result<std::string> ReadOutput(Child& child, const std::string& program) {
  auto captured = ReadAll(child.out_read.get(), program);
  child.out_read.Close();  // a child still writing gets SIGPIPE rather than blocking
  return captured;
}

Result<Ending> Wait(Child& child, const std::string& program) {
  TRY_ASSIGN(const int status, WaitForChild(child.pid, program));
  // The kind stays Unknown unless one of the two cases below matches.
  Ending ending;
  if (WIFEXITED(status)) {
    ending.kind = Ending::Kind::Exited;
    ending.code = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    ending.kind = Ending::Kind::Signaled;
    const char* name = strsignal(WTERMSIG(status));
    // SIGKILL, for example, is typically described as "Killed" and becomes "killed"; without a
    // description the signal's number is used.
    ending.signal_name = name ? base::ToLower(name) : std::to_string(WTERMSIG(status));
  }
  return ending;
}

}  // namespace child_process

}  // namespace mivra::core::platform
