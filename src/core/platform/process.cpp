// The parts of process.hpp that are the same on every system.
#include "core/platform/process.hpp"

#include <cerrno>

#include "core/base/strings.hpp"
#include "core/platform/files.hpp"
#include "core/platform/signals.hpp"

namespace mivra::core::platform {

namespace child_process {

Error CannotRun(const std::string& name, std::string_view reason) {
  return Errorf("cannot run {}: {}", base::Quote(name), reason);
}

// Takes the error number as a value, because the posix_spawn family returns it and a forked child
// reports it through a pipe; neither leaves it in this process's errno.
Error CannotRun(const std::string& name, int errno_value) {
  return CannotRun(name, ReasonText(std::error_code(errno_value, std::generic_category())));
}

}  // namespace child_process

Result<ProcessOutput> RunProcess(const ProcessOptions& options) {
  if (options.argv.empty()) return Error("no program to run");
  // Refused up front: Start makes a pipe for standard output only, so a captured stderr would
  // otherwise be silently inherited.
  if (options.stderr_mode == OutputMode::Capture) {
    return Error("capturing standard error is not supported");
  }
  TRY_ASSIGN(const std::string program, LookPath(options.argv[0]));
  if (!options.working_dir.empty()) {
    // Asked first, so that a folder that cannot be entered is named as such
    // rather than reported as a program that cannot be started.
    auto dir = GetFileInfo(options.working_dir);
    if (!dir) return SystemError("chdir", options.working_dir, dir.error().Code());
    if (dir->type != FileType::Directory) return SystemError("chdir", options.working_dir, ENOTDIR);
  }

  TRY_ASSIGN(child_process::ChildPtr child, child_process::Start(program, options));
  ProcessOutput output;
  // A failed read is kept until after Wait. Returning at once would leave the child unreaped and
  // still registered to receive passed-on signals.
  Status read_status = Ok();
  if (options.stdout_mode == OutputMode::Capture) {
    auto captured = child_process::ReadOutput(*child, program);
    if (captured) {
      output.captured_stdout = std::move(*captured);
    } else {
      read_status = captured.error();
    }
  }

  TRY_ASSIGN(const child_process::Ending ending, child_process::Wait(*child, program));
  // Comes before the read error and the ending, so a child that Ctrl-C ended gives "interrupted"
  // rather than a signal name, and an interrupted run fails even if the child exited with 0.
  if (InterruptSignal() != 0) return Error("interrupted");
  TRY(read_status);
  switch (ending.kind) {
    case child_process::Ending::Kind::Exited:
      if (ending.code == 0) return output;
      // The captured output is dropped here; a caller gets it only with exit status 0.
      return Errorf("exit status {}", ending.code);
    case child_process::Ending::Kind::Signaled:
      return Errorf("signal: {}", ending.signal_name);
    case child_process::Ending::Kind::Unknown:
      break;
  }
  return Error("exit status unknown");
}

}  // namespace mivra::core::platform
