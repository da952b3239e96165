#pragma once
// Runs an outside program (Gradle, java, sentry-cli) to completion: no shell,
// standard input from the null device, Ctrl-C and termination passed on to
// it (see signals.hpp).

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/errors.hpp"
#include "core/platform/env.hpp"

namespace mivra::core::platform {

enum class OutputMode { Inherit, Discard, Capture };

struct ProcessOptions {
  std::vector<std::string> argv;  // argv[0]: a path, or a name looked up on PATH
  OutputMode stdout_mode = OutputMode::Inherit;
  OutputMode stderr_mode = OutputMode::Inherit;  // Capture is not offered
  std::string working_dir;                       // empty: the current directory
  // Applied in order on top of mivra's own environment, which stays as it is.
  std::vector<EnvChange> environment;
};

struct ProcessOutput {
  std::string captured_stdout;  // with OutputMode::Capture
};

// Error texts: a program that cannot be found or started gives
// `cannot run "<name>": <reason>`, a working folder that cannot be entered
// "chdir <dir>: <reason>", a non-zero exit "exit status N", a child ended by a
// signal "signal: <name>". A run interrupted by Ctrl-C or termination fails
// with "interrupted" once the child has ended (see InterruptSignal()).
Result<ProcessOutput> RunProcess(const ProcessOptions& options);

// Whether RunProcess could pass `argv` to the program argv[0] names exactly
// as they are, so that a caller can refuse them before it changes anything:
// on Windows a batch file's arguments that cmd.exe could act on are refused
// with the error RunProcess would give; elsewhere every argument passes.
Status CheckArguments(const std::vector<std::string>& argv);

// How a script of the working folder is named to run it: "./<name>" here,
// ".\\<name>.bat" on Windows.
std::string LocalScript(std::string_view name);

// The path of an executable named `name` on PATH, or an error
// `cannot run "<name>": not found on PATH`. A name with a slash is
// checked as it stands.
Result<std::string> LookPath(const std::string& name);

// What each system provides for RunProcess, which checks the options, reads
// the captured output and words the outcome the same way everywhere.
namespace child_process {

struct Child;  // a started child, each system's own
struct ChildDeleter {
  void operator()(Child* child) const;
};
using ChildPtr = std::unique_ptr<Child, ChildDeleter>;

// How a child ended.
struct Ending {
  enum class Kind { Exited, Signaled, Unknown } kind = Kind::Unknown;
  std::int64_t code = 0;    // with Exited
  std::string signal_name;  // with Signaled: lower case ("killed"), or its number
};

// Starts `program` (found by LookPath) with `options` through
// StartTrackedChild. The options are checked already.
Result<ChildPtr> Start(const std::string& program, const ProcessOptions& options);

// With OutputMode::Capture: reads the child's standard output to its end,
// then closes it (a child still writing gets no further).
Result<std::string> ReadOutput(Child& child, const std::string& program);

// Waits for the child to end, stops passing signals on (ForgetChild) and
// only then reaps it.
Result<Ending> Wait(Child& child, const std::string& program);

// `cannot run "<name>": <reason>`.
Error CannotRun(const std::string& name, std::string_view reason);
Error CannotRun(const std::string& name, int errno_value);

}  // namespace child_process

}  // namespace mivra::core::platform
